package simulator

import (
	"encoding/json"
	"io"
	"net/http"
	"strings"
	"sync"
	"testing"
)

// The log holds each API request as it arrived: method, raw target (a bare "?" included),
// headers and body; control requests are not in it.
func TestRequestLog(t *testing.T) {
	s, c := startSim(t, Config{APIKey: "log-key"})
	c.do("GET", c.entityPath("volumes")+"?type=data", nil)
	c.do("GET", c.entityPath("networks")+"/"+NetworkID+"?", nil)
	c.do("POST", c.entityPath("publicipaddresses")+"?", []byte(`{"vpcId":"`+VpcID+`"}`))
	c.do("DELETE", c.entityPath("publicipaddresses")+"/nope?", []byte{})
	control(t, s, "GET", "/connections", "")
	c.do("POST", c.entityPath("instances")+"/x?operation=reboot", []byte{})
	c.do("GET", "nowhere?", nil)

	log := s.Requests()
	want := []struct{ method, target, body, kind, op string }{
		{"GET", "/v1/services/compute-sim/sandbox/volumes?type=data", "", "volumes", "list"},
		{"GET", "/v1/services/compute-sim/sandbox/networks/" + NetworkID + "?", "", "networks", "get"},
		{"POST", "/v1/services/compute-sim/sandbox/publicipaddresses?", `{"vpcId":"` + VpcID + `"}`, "publicipaddresses", "create"},
		{"DELETE", "/v1/services/compute-sim/sandbox/publicipaddresses/nope?", "", "publicipaddresses", "delete"},
		{"POST", "/v1/services/compute-sim/sandbox/instances/x?operation=reboot", "", "instances", "reboot"},
		{"GET", "/v1/nowhere?", "", "", ""},
	}
	if len(log) != len(want) {
		t.Fatalf("log has %d entries, want %d: %+v", len(log), len(want), log)
	}
	for i, w := range want {
		got := log[i]
		if got.Method != w.method || got.Target != w.target || got.Body != w.body || got.EntityType != w.kind || got.Operation != w.op {
			t.Errorf("entry %d: %s %s %q (%s %s), want %s %s %q (%s %s)", i, got.Method, got.Target, got.Body,
				got.EntityType, got.Operation, w.method, w.target, w.body, w.kind, w.op)
		}
		if i > 0 && got.Time.Before(log[i-1].Time) {
			t.Errorf("entry %d arrived before entry %d", i, i-1)
		}
		if got.Header.Get("VT-Api-Key") != "log-key" || got.Header.Get("Content-Type") != "application/json" {
			t.Errorf("entry %d headers: %v", i, got.Header)
		}
	}

	var viaControl []Request
	if err := json.Unmarshal([]byte(control(t, s, "GET", "/requests", "")), &viaControl); err != nil || len(viaControl) != len(want) ||
		viaControl[2].Body != want[2].body {
		t.Fatalf("control log: %v %+v", err, viaControl)
	}
	control(t, s, "DELETE", "/requests", "")
	if got := s.Requests(); len(got) != 0 {
		t.Fatalf("log after reset: %+v", got)
	}
}

// Connections are counted as accepted; those a control client opens are told apart.
func TestConnectionCount(t *testing.T) {
	s, c := startSim(t, Config{})
	for i := 0; i < 3; i++ { // one kept-alive connection
		c.do("GET", c.entityPath("zones")+"?", nil)
	}
	fresh := s.Client()
	fresh.Transport.(*http.Transport).DisableKeepAlives = true
	for i := 0; i < 2; i++ { // a connection each
		req, _ := http.NewRequest("GET", s.URL()+"/"+c.entityPath("zones")+"?", nil)
		req.Header.Set("VT-Api-Key", s.APIKey())
		resp, err := fresh.Do(req)
		if err != nil || resp.StatusCode != http.StatusOK {
			t.Fatalf("fresh client: %v %v", err, resp)
		}
		resp.Body.Close()
	}
	control(t, s, "GET", "/info", "")

	got := s.Connections()
	if got.Accepted != 4 || got.Control != 1 || got.API != 3 {
		t.Fatalf("connections %+v, want 4 accepted, 1 control, 3 API", got)
	}
	var viaControl ConnStats
	if err := json.Unmarshal([]byte(control(t, s, "GET", "/connections", "")), &viaControl); err != nil || viaControl.API != 3 {
		t.Fatalf("control count: %v %+v", err, viaControl)
	}
	s.ResetLog()
	if got := s.Connections(); got != (ConnStats{}) {
		t.Fatalf("counts after reset: %+v", got)
	}
}

// Tests drive every state text, the empty one included; a read shows it unchanged and an
// action replaces it.
func TestInstanceStateControl(t *testing.T) {
	s, c := startSim(t, Config{StartingGets: 5})
	id := c.change("POST", c.entityPath("instances")+"?", mustJSON(t, instanceRequest("m", nil)))["id"].(string)
	for _, state := range []string{"Stopping", "running", "Rebooting", "Migrating", "Unknown", "", "Expunging"} {
		control(t, s, "PUT", "/instances/"+id+"/state", state)
		for i := 0; i < 2; i++ {
			if got, _ := c.get("instances", id); got["state"] != state {
				t.Fatalf("read after setting %q: %v", state, got["state"])
			}
		}
		if got := control(t, s, "GET", "/instances/"+id+"/state", ""); got != state {
			t.Fatalf("control read %q, want %q", got, state)
		}
	}
	c.change("POST", c.entityPath("instances")+"/"+id+"?operation=stop", []byte{})
	if got, _ := s.InstanceState(id); got != "Stopped" {
		t.Fatalf("after stop: %q", got)
	}
	if err := s.SetInstanceState("00000000-0000-4000-8000-000000000000", "Running"); err == nil {
		t.Fatalf("state of an unknown instance set")
	}
}

// Records can be read, added and removed behind the API's back, and faults added, listed and
// cleared, through the control paths.
func TestControlEntitiesAndFaults(t *testing.T) {
	s, c := startSim(t, Config{})
	added := control(t, s, "POST", "/entities/templates", `{"name":"ubuntu 20.04","isReady":true}`)
	var tmpl Entity
	if err := json.Unmarshal([]byte(added), &tmpl); err != nil || !idPattern(tmpl["id"].(string)) {
		t.Fatalf("added template: %s", added)
	}
	if got := c.list("templates", ""); len(got) != 3 || got[2]["name"] != "ubuntu 20.04" {
		t.Fatalf("templates after add: %v", got)
	}
	control(t, s, "DELETE", "/entities/templates/"+tmpl["id"].(string), "")
	if got := c.list("templates", ""); len(got) != 2 {
		t.Fatalf("templates after remove: %v", got)
	}
	if got := control(t, s, "GET", "/entities/services/connections/"+ServiceConnectionID, ""); !strings.Contains(got, `"serviceCode":"compute-sim"`) {
		t.Fatalf("service connection: %s", got)
	}

	control(t, s, "POST", "/faults", `[{"kind":"error","entityType":"zones","operation":"list","status":418}]`)
	if r := c.do("GET", c.entityPath("zones")+"?", nil); r.Status != 418 {
		t.Fatalf("fault from the control path: %d", r.Status)
	}
	var faults []Fault
	if err := json.Unmarshal([]byte(control(t, s, "GET", "/faults", "")), &faults); err != nil || len(faults) != 1 || faults[0].Hits != 1 {
		t.Fatalf("faults: %v %+v", err, faults)
	}
	control(t, s, "DELETE", "/faults", "")
	if r := c.do("GET", c.entityPath("zones")+"?", nil); r.Status != http.StatusOK {
		t.Fatalf("after clearing: %d", r.Status)
	}
	if status := controlStatus(t, s, "POST", "/faults", `{"kind":"melt"}`); status != http.StatusBadRequest {
		t.Fatalf("bad fault: %d", status)
	}
}

// control calls a control path and returns the reply body, failing on a status above 299.
func control(t *testing.T, s *Server, method, path, body string) string {
	t.Helper()
	status, reply := controlCall(t, s, method, path, body)
	if status > 299 {
		t.Fatalf("%s %s: %d %s", method, path, status, reply)
	}
	return reply
}

func controlStatus(t *testing.T, s *Server, method, path, body string) int {
	t.Helper()
	status, _ := controlCall(t, s, method, path, body)
	return status
}

func controlCall(t *testing.T, s *Server, method, path, body string) (int, string) {
	t.Helper()
	req, err := http.NewRequest(method, s.ControlURL()+path, strings.NewReader(body))
	if err != nil {
		t.Fatal(err)
	}
	client := s.Client()
	defer client.CloseIdleConnections()
	resp, err := client.Do(req)
	if err != nil {
		t.Fatalf("%s %s: %v", method, path, err)
	}
	defer resp.Body.Close()
	data, _ := io.ReadAll(resp.Body)
	return resp.StatusCode, string(data)
}

// Plain HTTP serves the same API for clients that cannot be handed a CA.
func TestPlainHTTP(t *testing.T) {
	s, err := Start(Config{PlainHTTP: true, APIKey: "k"})
	if err != nil {
		t.Fatal(err)
	}
	defer s.Close()
	if !strings.HasPrefix(s.URL(), "http://127.0.0.1:") {
		t.Fatalf("URL %s", s.URL())
	}
	req, _ := http.NewRequest("GET", s.URL()+"/services/compute-sim/sandbox/zones/"+ZoneID+"?", nil)
	req.Header.Set("VT-Api-Key", "k")
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		t.Fatal(err)
	}
	defer resp.Body.Close()
	body, _ := io.ReadAll(resp.Body)
	if resp.StatusCode != http.StatusOK || !strings.Contains(string(body), `"name":"sim-zone-1"`) {
		t.Fatalf("%d %s", resp.StatusCode, body)
	}
}

type lockedBuffer struct {
	mu  sync.Mutex
	buf strings.Builder
}

func (b *lockedBuffer) Write(p []byte) (int, error) {
	b.mu.Lock()
	defer b.mu.Unlock()
	return b.buf.Write(p)
}

func (b *lockedBuffer) String() string {
	b.mu.Lock()
	defer b.mu.Unlock()
	return b.buf.String()
}

// The trace has one line per API request with its reply status, and never the key.
func TestTrace(t *testing.T) {
	var trace lockedBuffer
	_, c := startSim(t, Config{Trace: &trace, APIKey: "trace-key"})
	c.do("GET", c.entityPath("zones")+"?", nil)
	c.do("GET", c.entityPath("zones")+"/nope?", nil)
	c.key = "wrong"
	c.do("GET", c.entityPath("zones")+"?", nil)
	want := "GET /v1/services/compute-sim/sandbox/zones? 200\n" +
		"GET /v1/services/compute-sim/sandbox/zones/nope? 404\n" +
		"GET /v1/services/compute-sim/sandbox/zones? 401\n"
	if got := trace.String(); got != want {
		t.Fatalf("trace:\n%s\nwant:\n%s", got, want)
	}
}
