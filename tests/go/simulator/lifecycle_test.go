package simulator

import (
	"encoding/json"
	"net/http"
	"strings"
	"testing"
)

// One machine's life through the HTTP API, the requests the driver makes in the order it
// makes them, with tasks that succeed at once and tasks that need polling.
func TestMachineLifecycle(t *testing.T) {
	cases := []struct {
		name         string
		taskPolls    int
		startingGets int
	}{
		{"tasks succeed in the first reply", 0, 0},
		{"tasks need one fetch", 1, 0},
		{"tasks need three fetches, instance starts slowly", 3, 2},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			s, c := startSim(t, Config{TaskPolls: tc.taskPolls, StartingGets: tc.startingGets})

			if got := c.list("templates", ""); len(got) != 2 || got[0]["name"] != TemplateUbuntuName {
				t.Fatalf("templates: %v", got)
			}
			network, r := c.get("networks", NetworkID)
			if network["vpcId"] != VpcID {
				t.Fatalf("network: %d %s", r.Status, r.Raw)
			}

			body := instanceRequest("m1", map[string]any{"diskOfferingId": DiskCustomSizeAndIopsID,
				"additionalDiskSizeInGb": "50", "additionalDiskIops": "1200", "userData": "#cloud-config\n"})
			inst := c.change("POST", c.entityPath("instances")+"?", mustJSON(t, body))
			id, _ := inst["id"].(string)
			if !idPattern(id) || inst["ipAddress"] == "" || inst["ipAddressId"] == "" || inst["userData"] != "#cloud-config\n" {
				t.Fatalf("created instance: %v", inst)
			}
			wantStarting := "Running"
			if tc.startingGets > 0 {
				wantStarting = "Starting"
			}
			if inst["state"] != wantStarting {
				t.Fatalf("state after create = %v, want %s", inst["state"], wantStarting)
			}
			for i := 0; i < tc.startingGets; i++ {
				if got, _ := c.get("instances", id); got["state"] != "Starting" {
					t.Fatalf("read %d: state %v, want Starting", i+1, got["state"])
				}
			}
			if got, _ := c.get("instances", id); got["state"] != "Running" {
				t.Fatalf("state after the starting reads = %v", got["state"])
			}

			data := c.list("volumes", "type=data")
			if len(data) != 1 || data[0]["instanceId"] != id || data[0]["diskOfferingId"] != DiskCustomSizeAndIopsID ||
				data[0]["sizeInGb"] != 50.0 || data[0]["iops"] != 1200.0 {
				t.Fatalf("data volumes: %v", data)
			}
			volumeID := data[0]["id"].(string)
			if all := c.list("volumes", ""); len(all) != 2 {
				t.Fatalf("all volumes (root and data): %v", all)
			}

			ip := c.change("POST", c.entityPath("publicipaddresses")+"?", mustJSON(t, map[string]any{"vpcId": VpcID}))
			ipID, _ := ip["id"].(string)
			if !idPattern(ipID) || !strings.HasPrefix(ip["ipaddress"].(string), "203.0.113.") {
				t.Fatalf("acquired address: %v", ip)
			}
			for _, p := range []string{"22", "2376"} {
				rule := c.change("POST", c.entityPath("portforwardingrules")+"?", mustJSON(t, map[string]any{
					"privateIpId": inst["ipAddressId"], "privatePortStart": p, "ipAddressId": ipID,
					"publicPortStart": p, "protocol": "TCP"}))
				if rule["instanceId"] != id || rule["ipAddress"] != ip["ipaddress"] || rule["publicPortEnd"] != p {
					t.Fatalf("rule %s: %v", p, rule)
				}
			}
			if got := c.list("portforwardingrules", ""); len(got) != 2 {
				t.Fatalf("rules: %v", got)
			}

			for _, step := range []struct{ action, want string }{{"stop", "Stopped"}, {"start", wantStarting}, {"reboot", "Running"}} {
				after := c.change("POST", c.entityPath("instances")+"/"+id+"?operation="+step.action, []byte{})
				if after["state"] != step.want {
					t.Fatalf("%s: state %v, want %s", step.action, after["state"], step.want)
				}
			}

			c.change("DELETE", c.entityPath("publicipaddresses")+"/"+ipID+"?", []byte{})
			if _, r := c.get("publicipaddresses", ipID); r.Status != http.StatusNotFound || len(r.Errors) != 1 {
				t.Fatalf("released address still readable: %d %s", r.Status, r.Raw)
			}
			if got := c.list("portforwardingrules", ""); len(got) != 0 {
				t.Fatalf("rules outlived their address: %v", got)
			}

			destroyed := c.change("DELETE", c.entityPath("instances")+"/"+id+"?",
				mustJSON(t, map[string]any{"purgeImmediately": true, "volumeIdsToDelete": []string{volumeID}}))
			if destroyed["state"] != "Destroyed" {
				t.Fatalf("destroy result: %v", destroyed)
			}
			if _, r := c.get("instances", id); r.Status != http.StatusNotFound {
				t.Fatalf("purged instance readable: %d", r.Status)
			}
			if got := c.list("volumes", ""); len(got) != 0 {
				t.Fatalf("volumes left after destroy: %v", got)
			}
			again := c.do("DELETE", c.entityPath("instances")+"/"+id+"?", []byte(`{"purgeImmediately":true}`))
			if again.Status != http.StatusNotFound || len(again.Errors) != 1 || again.Errors[0].Code != "NOT_FOUND" {
				t.Fatalf("second destroy: %d %s", again.Status, again.Raw)
			}

			for _, task := range s.Tasks() {
				if task.Status != StatusSuccess || task.Fetches != tc.taskPolls {
					t.Errorf("task %s %s: status %s after %d fetches, want SUCCESS after %d",
						task.EntityType, task.Operation, task.Status, task.Fetches, tc.taskPolls)
				}
			}
		})
	}
}

func idPattern(id string) bool {
	if len(id) != 36 {
		return false
	}
	for i, r := range id {
		switch i {
		case 8, 13, 18, 23:
			if r != '-' {
				return false
			}
		default:
			if !strings.ContainsRune("0123456789abcdef", r) {
				return false
			}
		}
	}
	return true
}

// A destroy without purge keeps the instance as Destroyed and detaches the data volume it was
// not asked to delete; the listed public IPs are released with it.
func TestDestroyWithoutPurgeKeepsRecordAndUnlistedVolume(t *testing.T) {
	_, c := startSim(t, Config{})
	inst := c.change("POST", c.entityPath("instances")+"?",
		mustJSON(t, instanceRequest("m2", map[string]any{"diskOfferingId": DiskFixedID})))
	id := inst["id"].(string)
	ip := c.change("POST", c.entityPath("publicipaddresses")+"?", []byte(`{"vpcId":"`+VpcID+`"}`))
	c.change("DELETE", c.entityPath("instances")+"/"+id+"?",
		mustJSON(t, map[string]any{"publicIpIdsToRelease": []string{ip["id"].(string)}}))

	got, r := c.get("instances", id)
	if r.Status != http.StatusOK || got["state"] != "Destroyed" {
		t.Fatalf("unpurged instance: %d %s", r.Status, r.Raw)
	}
	data := c.list("volumes", "type=data")
	if len(data) != 1 || data[0]["instanceId"] != nil {
		t.Fatalf("data volume should stay, detached: %v", data)
	}
	if ips := c.list("publicipaddresses", ""); len(ips) != 0 {
		t.Fatalf("listed address not released: %v", ips)
	}
	start := c.do("POST", c.entityPath("instances")+"/"+id+"?operation=start", []byte{})
	if start.Status != http.StatusBadRequest {
		t.Fatalf("start of a destroyed instance: %d %s", start.Status, start.Raw)
	}
	c.change("POST", c.entityPath("instances")+"/"+id+"?operation=purge", []byte{})
	if _, r := c.get("instances", id); r.Status != http.StatusNotFound {
		t.Fatalf("purged instance: %d", r.Status)
	}
}

// Requests the API refuses: each answers its status with one entry in an "errors" list and
// changes nothing.
func TestRefusedRequests(t *testing.T) {
	s, c := startSim(t, Config{})
	inst := c.change("POST", c.entityPath("instances")+"?", mustJSON(t, instanceRequest("base", nil)))
	ip := c.change("POST", c.entityPath("publicipaddresses")+"?", []byte(`{"vpcId":"`+VpcID+`"}`))
	rule := func(port any) []byte {
		return mustJSON(t, map[string]any{"privateIpId": inst["ipAddressId"], "privatePortStart": port,
			"ipAddressId": ip["id"], "publicPortStart": port, "protocol": "TCP"})
	}
	c.change("POST", c.entityPath("portforwardingrules")+"?", rule("22"))
	outside := c.change("POST", c.entityPath("instances")+"?",
		mustJSON(t, instanceRequest("outside", map[string]any{"networkId": NetworkNoVpcID})))
	unknown := "00000000-0000-4000-8000-000000000000"

	cases := []struct {
		name, method, endpoint string
		body                   []byte
		status                 int
	}{
		{"unknown instance", "GET", c.entityPath("instances") + "/" + unknown + "?", nil, 404},
		{"unknown entity type", "GET", c.entityPath("spaceships") + "?", nil, 404},
		{"other environment", "GET", "services/" + s.ServiceCode() + "/prod/instances?", nil, 404},
		{"unknown task", "GET", "tasks/" + unknown + "?", nil, 404},
		{"double slash", "GET", "/services/" + s.ServiceCode() + "//instances?", nil, 404},
		{"release of an unknown address", "DELETE", c.entityPath("publicipaddresses") + "/" + unknown + "?", []byte{}, 404},
		{"start of an unknown instance", "POST", c.entityPath("instances") + "/" + unknown + "?operation=start", []byte{}, 404},
		{"unknown action", "POST", c.entityPath("instances") + "/" + inst["id"].(string) + "?operation=fly", []byte{}, 400},
		{"body not JSON", "POST", c.entityPath("instances") + "?", []byte("name=m"), 400},
		{"unknown template", "POST", c.entityPath("instances") + "?",
			mustJSON(t, instanceRequest("m", map[string]any{"templateId": unknown})), 400},
		{"no network", "POST", c.entityPath("instances") + "?",
			mustJSON(t, instanceRequest("m", map[string]any{"networkId": ""})), 400},
		{"custom offering without memory", "POST", c.entityPath("instances") + "?",
			mustJSON(t, instanceRequest("m", map[string]any{"computeOfferingId": ComputeCustomID, "cpuCount": 2})), 400},
		{"fixed offering with a CPU count", "POST", c.entityPath("instances") + "?",
			mustJSON(t, instanceRequest("m", map[string]any{"cpuCount": 2})), 400},
		{"custom offering with the CPU count as text", "POST", c.entityPath("instances") + "?",
			mustJSON(t, instanceRequest("m", map[string]any{"computeOfferingId": ComputeCustomID, "cpuCount": "2", "memoryInMB": 2048})), 400},
		{"root disk size zero", "POST", c.entityPath("instances") + "?",
			mustJSON(t, instanceRequest("m", map[string]any{"rootVolumeSizeInGb": 0})), 400},
		{"disk size as a number", "POST", c.entityPath("instances") + "?",
			mustJSON(t, instanceRequest("m", map[string]any{"diskOfferingId": DiskCustomSizeID, "additionalDiskSizeInGb": 50})), 400},
		{"custom size disk without size", "POST", c.entityPath("instances") + "?",
			mustJSON(t, instanceRequest("m", map[string]any{"diskOfferingId": DiskCustomSizeID})), 400},
		{"fixed IOPS disk with IOPS", "POST", c.entityPath("instances") + "?",
			mustJSON(t, instanceRequest("m", map[string]any{"diskOfferingId": DiskFixedID, "additionalDiskIops": "500"})), 400},
		{"IOPS beyond the offering", "POST", c.entityPath("instances") + "?",
			mustJSON(t, instanceRequest("m", map[string]any{"diskOfferingId": DiskCustomIopsID, "additionalDiskIops": "9000"})), 400},
		{"address without VPC", "POST", c.entityPath("publicipaddresses") + "?", []byte(`{}`), 400},
		{"port as a number", "POST", c.entityPath("portforwardingrules") + "?", rule(2376), 400},
		{"port forwarded twice", "POST", c.entityPath("portforwardingrules") + "?", rule("22"), 409},
		{"rule to an instance outside the VPC", "POST", c.entityPath("portforwardingrules") + "?",
			mustJSON(t, map[string]any{"privateIpId": outside["ipAddressId"], "privatePortStart": "22",
				"ipAddressId": ip["id"], "publicPortStart": "2222", "protocol": "TCP"}), 400},
		{"PUT without ID", "PUT", c.entityPath("instances") + "?", []byte(`{}`), 405},
	}
	before := len(s.Entities("instances")) + len(s.Entities("portforwardingrules")) + len(s.Entities("publicipaddresses"))
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			r := c.do(tc.method, tc.endpoint, tc.body)
			if r.Status != tc.status || len(r.Errors) != 1 || r.Errors[0].Code == "" || r.Errors[0].Message == "" {
				t.Fatalf("got %d %s, want %d with one error", r.Status, r.Raw, tc.status)
			}
		})
	}
	after := len(s.Entities("instances")) + len(s.Entities("portforwardingrules")) + len(s.Entities("publicipaddresses"))
	if after != before {
		t.Fatalf("refused requests changed the store: %d records before, %d after", before, after)
	}
}

// Every API path needs the key; the control paths do not, and a refusal never echoes the key.
func TestAPIKeyChecked(t *testing.T) {
	s, c := startSim(t, Config{APIKey: "the-right-key"})
	for _, key := range []string{"", "the-wrong-key", "THE-RIGHT-KEY"} {
		c.key = key
		for _, endpoint := range []string{c.entityPath("templates") + "?", "tasks/x?", "environments?"} {
			r := c.do("GET", endpoint, nil)
			if r.Status != http.StatusUnauthorized || len(r.Errors) != 1 || r.Errors[0].Code != "UNAUTHORIZED" {
				t.Fatalf("key %q on %s: %d %s", key, endpoint, r.Status, r.Raw)
			}
			if strings.Contains(r.Raw, "the-right-key") {
				t.Fatalf("refusal shows the key: %s", r.Raw)
			}
		}
	}
	c.key = "the-right-key"
	if r := c.do("GET", c.entityPath("templates")+"?", nil); r.Status != http.StatusOK {
		t.Fatalf("right key refused: %d", r.Status)
	}
	resp, err := c.http.Get(s.ControlURL() + "/info")
	if err != nil || resp.StatusCode != http.StatusOK {
		t.Fatalf("control path without key: %v %v", err, resp)
	}
	resp.Body.Close()
}

// The four configuration collections list and read their records, and answer without tasks.
func TestConfigurationCollections(t *testing.T) {
	s, c := startSim(t, Config{})
	for _, tc := range []struct{ path, id, key, want string }{
		{"environments", EnvironmentID, "name", s.Environment()},
		{"users", UserID, "username", "sim-user"},
		{"services/connections", ServiceConnectionID, "serviceCode", s.ServiceCode()},
		{"organizations", OrganizationID, "name", "sim-org"},
	} {
		list := c.do("GET", tc.path+"?", nil)
		var items []Entity
		if err := json.Unmarshal(list.Data, &items); err != nil || len(items) != 1 {
			t.Fatalf("%s list: %s", tc.path, list.Raw)
		}
		one := c.do("GET", tc.path+"/"+tc.id+"?", nil)
		if e := decodeEntity(t, one.Data); e[tc.key] != tc.want {
			t.Fatalf("%s get: %s", tc.path, one.Raw)
		}
	}
	created := c.do("POST", "environments?", []byte(`{"name":"second","serviceConnection":{}}`))
	env := decodeEntity(t, created.Data)
	if created.TaskID != "" || env["name"] != "second" || !idPattern(env["id"].(string)) {
		t.Fatalf("environment create: %s", created.Raw)
	}
	if r := c.do("DELETE", "environments/"+env["id"].(string)+"?", []byte{}); r.Status != http.StatusOK {
		t.Fatalf("environment delete: %d %s", r.Status, r.Raw)
	}
	if r := c.do("POST", "users?", []byte(`{}`)); r.Status != http.StatusMethodNotAllowed {
		t.Fatalf("users are read-only: %d", r.Status)
	}
}
