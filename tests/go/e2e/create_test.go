package e2e

import (
	"encoding/json"
	"strings"
	"testing"

	"vantro.test/simulator"
)

// ruleBodies gives the public ports of the rule requests sent, in the order they were sent.
func ruleRequests(w *world) []string {
	var ports []string
	for _, r := range w.requestsTo("POST", w.entityPath("portforwardingrules")) {
		var body struct {
			PublicPortStart, PrivatePortStart, Protocol, IPAddressID string
		}
		json.Unmarshal([]byte(r.Body), &body)
		ports = append(ports, body.Protocol+" "+body.PublicPortStart+"->"+body.PrivatePortStart)
	}
	return ports
}

func TestSwarmMasterGetsThreeRulesInOrder(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	r := w.create("sm", "--swarm-master", "--swarm-discovery", "token://cluster-1",
		"--swarm-host", "tcp://0.0.0.0:3377")
	if r.err != nil {
		t.Fatalf("create:\n%v", r)
	}
	if got := strings.Join(ruleRequests(w), ", "); got != "TCP 22->22, TCP 2376->2376, TCP 3376->3376" {
		t.Errorf("rule requests %s", got)
	}
	rec := w.record("sm")
	if got := rulePorts(w, rec.PublicIpId); strings.Join(got, " ") != "22 2376 3376" {
		t.Errorf("forwarded ports %v", got)
	}
	if !rec.SwarmMaster || rec.SwarmDiscovery != "token://cluster-1" || rec.SwarmHost != "" {
		t.Errorf("record swarm fields %v %q %q: want master, the discovery, and no swarm host (not read)",
			rec.SwarmMaster, rec.SwarmDiscovery, rec.SwarmHost)
	}
	for _, line := range []string{
		"Creating port forwarding rules...",
		"Creating port forwarding rule for ssh port ...",
		"Creating port forwarding rule for docker port ...",
		"Creating port forwarding rule for swarm port ...",
	} {
		if !strings.Contains(r.stdout, "(sm) "+line+"\n") {
			t.Errorf("create output lacks the driver's line %q:\n%v", line, r)
		}
	}
	if ls := w.mustRun("ls"); !strings.Contains(ls.stdout, "sm (master)") {
		t.Errorf("ls does not show the swarm master:\n%v", ls)
	}
}

func TestPrivateIPMachineHasNoPublicIPAndNoRules(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	r := w.create("p1", "--vantro-use-private-ip")
	if r.err != nil {
		t.Fatalf("create:\n%v", r)
	}
	rec := w.record("p1")
	if !rec.UsePrivateIp || rec.PublicIp != "" || rec.PublicIpId != "" || rec.PrivateIp == "" {
		t.Errorf("record %+v: want a private address only", rec)
	}
	if n := len(w.requestsTo("POST", w.entityPath("publicipaddresses"))); n != 0 {
		t.Errorf("%d public IP requests for a private-IP machine", n)
	}
	if got := ruleRequests(w); len(got) != 0 {
		t.Errorf("rule requests for a private-IP machine: %v", got)
	}
	for _, c := range []struct{ cmd, want string }{
		{"ip", rec.PrivateIp + "\n"}, {"url", "tcp://" + rec.PrivateIp + ":2376\n"},
	} {
		if r := w.mustRun(c.cmd, "p1"); r.answer() != c.want {
			t.Errorf("%s: %q, want %q", c.cmd, r.answer(), c.want)
		}
	}
	r = w.mustRun("rm", "-y", "p1")
	if r.driverSaid("Releasing public ip address...") || len(w.requestsTo("DELETE", w.entityPath("publicipaddresses"))) != 0 {
		t.Errorf("rm of a private-IP machine released an address:\n%v", r)
	}
	if _, ok := w.sim.Entity("instances", rec.Id); ok {
		t.Error("the instance survived rm")
	}
}

// The template, compute offering and disk offering resolve by name without regard to case
// (each by one listing), and by ID with no request at all.
func TestNameResolution(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	byName := w.create("byname",
		"--vantro-template", strings.ToUpper(simulator.TemplateUbuntuName),
		"--vantro-compute-offering", strings.ToLower(simulator.ComputeFixedName),
		"--vantro-additional-disk-offering", simulator.DiskFixedName)
	if byName.err != nil {
		t.Fatalf("create by name:\n%v", byName)
	}
	rec := w.record("byname")
	if rec.TemplateId != simulator.TemplateUbuntuID || rec.ComputeOfferingId != simulator.ComputeFixedID ||
		rec.AdditionalDiskOfferingId != simulator.DiskFixedID {
		t.Errorf("resolved IDs %q %q %q", rec.TemplateId, rec.ComputeOfferingId, rec.AdditionalDiskOfferingId)
	}
	for _, kind := range []string{"templates", "computeofferings", "diskofferings"} {
		if n := len(w.requestsTo("GET", w.entityPath(kind)+"?")); n != 1 {
			t.Errorf("%s listed %d times, want once", kind, n)
		}
	}

	w.sim.ResetLog()
	byID := w.create("byid", "--vantro-additional-disk-offering", simulator.DiskFixedID)
	if byID.err != nil {
		t.Fatalf("create by ID:\n%v", byID)
	}
	rec = w.record("byid")
	if rec.TemplateId != simulator.TemplateUbuntuID || rec.AdditionalDiskOfferingId != simulator.DiskFixedID {
		t.Errorf("IDs %q %q", rec.TemplateId, rec.AdditionalDiskOfferingId)
	}
	for _, kind := range []string{"templates", "computeofferings", "diskofferings"} {
		if n := len(w.requestsTo("GET", w.entityPath(kind)+"?")); n != 0 {
			t.Errorf("%s listed %d times for a value given as an ID", kind, n)
		}
	}
}

// Every missing required option and every offering check, as the user sees it; nothing is
// made in the cloud and nothing is stored.
func TestConfigurationAndOfferingChecks(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	const flagsErr = "Error setting machine configuration from flags provided: "
	const checkErr = "Error with pre-create check: "
	cases := []struct {
		name  string
		extra []string
		want  string
	}{
		{"no template", []string{"--vantro-template", ""}, flagsErr + "vantro driver requires the --vantro-template option"},
		{"unknown template name", []string{"--vantro-template", "Windows 95"}, flagsErr + "vantro driver requires the --vantro-template option"},
		{"no compute offering", []string{"--vantro-compute-offering", ""}, flagsErr + "vantro driver requires the --vantro-compute-offering option"},
		{"unknown compute offering", []string{"--vantro-compute-offering", "huge"}, flagsErr + "vantro driver requires the --vantro-compute-offering option"},
		// The network is read before the required options are checked, with whatever key,
		// service code and environment were given; the API refuses the read first.
		{"no API key", []string{"--vantro-api-key", ""}, flagsErr + "[ERROR] Received HTTP status code 401\n"},
		{"no service code", []string{"--vantro-service-code", ""}, flagsErr + "[ERROR] Received HTTP status code 404\n"},
		{"no environment", []string{"--vantro-environment-name", ""}, flagsErr + "[ERROR] Received HTTP status code 404\n"},
		// A key that cannot travel in a header is refused before anything is sent, and the
		// refusal does not repeat it.
		{"API key with a line break", []string{"--vantro-api-key", apiKey + "\n"}, flagsErr + `Get "` + w.sim.URL()},
		{"template listing refused", []string{"--vantro-template", "Ubuntu", "--vantro-api-key", "wrong"},
			flagsErr + "Unable to list templates: [ERROR] Received HTTP status code 401\n"},

		{"CPU count on a fixed offering", []string{"--vantro-cpu-count", "2"},
			checkErr + `Cannot have a CPU count or memory in MB because "1vCPU.1GB" isn't a custom compute offering`},
		{"memory on a fixed offering", []string{"--vantro-memory-mb", "4096"},
			checkErr + `Cannot have a CPU count or memory in MB because "1vCPU.1GB" isn't a custom compute offering`},
		{"custom offering without memory", []string{"--vantro-compute-offering", simulator.ComputeCustomID, "--vantro-cpu-count", "2"},
			checkErr + `The CPU count and memory in MB are required because "Custom CPU and memory" is a custom compute offering`},
		{"custom offering without CPU count", []string{"--vantro-compute-offering", simulator.ComputeCustomID, "--vantro-memory-mb", "2048"},
			checkErr + `The CPU count and memory in MB are required because "Custom CPU and memory" is a custom compute offering`},
		{"size on a fixed disk", []string{"--vantro-additional-disk-offering", simulator.DiskFixedID,
			"--vantro-additional-disk-size-gb", "50", "--vantro-additional-disk-iops", "1000"},
			checkErr + `Cannot have a Size in GB "20GB - 1000 IOPS" isn't a custom size disk offering`},
		{"IOPS on a fixed disk", []string{"--vantro-additional-disk-offering", simulator.DiskFixedID, "--vantro-additional-disk-iops", "1000"},
			checkErr + `Cannot have a IOPS value because "20GB - 1000 IOPS" isn't a custom IOPS disk offering`},
		{"custom size without size", []string{"--vantro-additional-disk-offering", simulator.DiskCustomSizeID},
			checkErr + `The additional size in GB is required because "Custom size" is a custom size disk offering`},
		{"custom IOPS without IOPS", []string{"--vantro-additional-disk-offering", simulator.DiskCustomIopsID},
			checkErr + `The IOPS value is required because "Custom IOPS" is a custom IOPS disk offering`},
		{"custom both, neither given", []string{"--vantro-additional-disk-offering", simulator.DiskCustomSizeAndIopsID},
			checkErr + `The additional size in GB is required because "Custom size and IOPS" is a custom size disk offering`},
		{"custom both, size only", []string{"--vantro-additional-disk-offering", simulator.DiskCustomSizeAndIopsID,
			"--vantro-additional-disk-size-gb", "50"},
			checkErr + `The IOPS value is required because "Custom size and IOPS" is a custom IOPS disk offering`},
	}
	for _, c := range cases {
		before := len(w.sim.Requests())
		r := w.create("bad", c.extra...)
		if r.err == nil || !strings.HasPrefix(r.err.Error(), c.want) {
			t.Errorf("%s: got\n%v\nwant the error to begin %q", c.name, r, c.want)
		}
		for _, req := range w.sim.Requests()[before:] {
			if req.Method != "GET" {
				t.Errorf("%s: a changing request was sent: %s %s", c.name, req.Method, req.Target)
			}
		}
		if w.stored("bad") {
			t.Errorf("%s: the refused machine was stored", c.name)
		}
	}

	// The checks let through what the offerings allow.
	for _, ok := range [][]string{
		{"--vantro-compute-offering", simulator.ComputeCustomID, "--vantro-cpu-count", "2", "--vantro-memory-mb", "2048"},
		{"--vantro-additional-disk-size-gb", "50"}, // no disk offering: the size is never used
		{"--vantro-additional-disk-offering", simulator.DiskCustomSizeAndIopsID,
			"--vantro-additional-disk-size-gb", "50", "--vantro-additional-disk-iops", "1000"},
	} {
		r := w.create("good", ok...)
		if r.err != nil {
			t.Errorf("%v refused:\n%v", ok, r)
			continue
		}
		w.mustRun("rm", "-y", "good")
	}
}

func TestFailedInstanceCreation(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	if err := w.sim.AddFault(simulator.Fault{Kind: simulator.FaultError, EntityType: "instances", Operation: "create", Status: 500}); err != nil {
		t.Fatal(err)
	}
	r := w.create("m1")
	const want = "Error creating machine: Error creating the new instance m1: [ERROR] Received HTTP status code 500\n"
	if r.err == nil || !strings.HasPrefix(r.err.Error(), want) {
		t.Fatalf("got\n%v\nwant the error to begin %q", r, want)
	}
	rec := w.record("m1")
	if rec.Id != "" || rec.PublicIpId != "" {
		t.Errorf("record after a refused instance: %+v", rec)
	}
	if n := len(w.requestsTo("POST", w.entityPath("publicipaddresses"))); n != 0 {
		t.Errorf("an address was acquired after the instance failed")
	}
}

// A failed docker rule stops before the swarm rule, and the create undoes what it made: the
// address with its SSH rule, then the instance; rm then has nothing to do.
func TestFailedDockerRuleIsUndone(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	if err := w.sim.AddFault(simulator.Fault{Kind: simulator.FaultFailTask, EntityType: "portforwardingrules",
		Operation: "create", BodyContains: `"publicPortStart":"2376"`}); err != nil {
		t.Fatal(err)
	}
	r := w.create("m1", "--swarm-master")
	if r.err == nil || !strings.HasPrefix(r.err.Error(), "Error creating machine: ") {
		t.Fatalf("create with a failing docker rule:\n%v", r)
	}
	if got := strings.Join(ruleRequests(w), ", "); got != "TCP 22->22, TCP 2376->2376" {
		t.Errorf("rule requests %s: want ssh then docker, and no swarm rule", got)
	}
	release := w.requestsTo("DELETE", w.entityPath("publicipaddresses/"))
	destroy := w.requestsTo("DELETE", w.entityPath("instances/"))
	if len(release) != 1 || len(destroy) != 1 || !release[0].Time.Before(destroy[0].Time) {
		t.Errorf("undo: %d releases, %d destroys; want the address released before the instance", len(release), len(destroy))
	}
	if rec := w.record("m1"); rec.Id != "" || rec.PublicIpId != "" {
		t.Errorf("the stored record names what the failed create made: %+v", rec)
	}
	if got := leftOnCloud(w); got != "" {
		t.Errorf("after the failed create the cloud holds %s", got)
	}
	w.mustRun("rm", "-y", "m1")
}

// The options can come from the driver's environment variables alone, as the host reads them
// for the flags the driver declared (the root disk size's variable has no "IN").
func TestCreateFromEnvironment(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	for k, v := range map[string]string{
		"VANTRO_API_URL": w.sim.URL(), "VANTRO_API_KEY": apiKey,
		"VANTRO_SERVICE_CODE": w.sim.ServiceCode(), "VANTRO_ENVIRONMENT_NAME": w.sim.Environment(),
		"VANTRO_TEMPLATE": simulator.TemplateCoreOSName, "VANTRO_COMPUTE_OFFERING": simulator.ComputeCustomName,
		"VANTRO_CPU_COUNT": "2", "VANTRO_MEMORY_MB": "2048", "VANTRO_ROOT_DISK_SIZE_GB": "30",
		"VANTRO_NETWORK_ID": simulator.NetworkID, "VANTRO_USE_PRIVATE_IP": "true", "VANTRO_SSH_USER": "core",
	} {
		w.env[k] = v
	}
	r := w.mustRun("create", "-d", "vantro", "env1")
	rec := w.record("env1")
	if rec.TemplateId != simulator.TemplateCoreOSID || rec.ComputeOfferingId != simulator.ComputeCustomID ||
		rec.CpuCount != "2" || rec.MemoryInMb != "2048" || rec.RootDiskSizeInGb != "30" ||
		!rec.UsePrivateIp || rec.SSHUser != "core" || rec.ApiUrl != w.sim.URL() {
		t.Errorf("record from the environment: %+v", rec)
	}
	posts := w.requestsTo("POST", w.entityPath("instances"))
	if len(posts) != 1 {
		t.Fatalf("%d instance requests", len(posts))
	}
	var body map[string]interface{}
	if err := json.Unmarshal([]byte(posts[0].Body), &body); err != nil {
		t.Fatalf("instance request %q: %v", posts[0].Body, err)
	}
	if body["cpuCount"] != 2.0 || body["memoryInMB"] != 2048.0 || body["rootVolumeSizeInGb"] != 30.0 {
		t.Errorf("instance request %s: want the sizes as numbers", posts[0].Body)
	}
	if !strings.Contains(r.answer(), "SSH: core@"+rec.PrivateIp+":22") {
		t.Errorf("create output:\n%v", r)
	}
}
