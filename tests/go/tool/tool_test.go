// Tests of the vantro tool (VANTRO_CLI_BINARY) against the API simulator: each command's table
// and JSON, the usage and API errors with their exit statuses, and the API key in no output.
package tool

import (
	"bytes"
	"encoding/json"
	"errors"
	"os"
	"os/exec"
	"reflect"
	"regexp"
	"strings"
	"testing"

	"vantro.test/simulator"
)

// apiKey is distinctive so that a leak is found by a plain search.
const apiKey = "tool-Key-9c2e71b4-SECRET"

// Records the default catalog does not hold, so that every table has a row.
const (
	instanceID = "88888888-8888-4888-8888-000000000001"
	volumeID   = "88888888-8888-4888-8888-000000000002"
	publicIPID = "88888888-8888-4888-8888-000000000003"
	ruleID     = "88888888-8888-4888-8888-000000000004"
)

type fixture struct {
	sim *simulator.Server
	bin string
	env []string // the account, as a user sets it up
}

func newFixture(t *testing.T) *fixture {
	t.Helper()
	bin := os.Getenv("VANTRO_CLI_BINARY")
	if bin == "" {
		t.Skip("VANTRO_CLI_BINARY is not set; these tests need the built vantro tool")
	}
	sim, err := simulator.Start(simulator.Config{APIKey: apiKey})
	if err != nil {
		t.Fatalf("simulator: %v", err)
	}
	t.Cleanup(func() { sim.Close() })
	seed := map[string]simulator.Entity{
		"instances": {"id": instanceID, "name": "build-1", "state": "Running", "ipAddress": "10.0.1.10",
			"publicIPs": []any{map[string]any{"id": publicIPID, "ipaddress": "203.0.113.10"}}},
		"volumes": {"id": volumeID, "name": "DATA-build-1", "type": "data", "sizeInGb": 50,
			"state": "Ready", "instanceId": instanceID, "instanceName": "build-1"},
		"publicipaddresses": {"id": publicIPID, "ipaddress": "203.0.113.10", "state": "Allocated",
			"vpcId": simulator.VpcID, "instanceNames": []any{"build-1"}},
		"portforwardingrules": {"id": ruleID, "ipAddress": "203.0.113.10", "ipAddressId": publicIPID,
			"publicPortStart": "22", "publicPortEnd": "22", "privateIp": "10.0.1.10",
			"privatePortStart": "22", "protocol": "TCP", "instanceName": "build-1"},
	}
	for kind, e := range seed {
		if _, err := sim.PutEntity(kind, e); err != nil {
			t.Fatalf("seeding %s: %v", kind, err)
		}
	}
	return &fixture{sim: sim, bin: bin, env: []string{
		"SSL_CERT_FILE=" + sim.CAFile(),
		"VANTRO_API_URL=" + sim.URL(),
		"VANTRO_API_KEY=" + apiKey,
		"VANTRO_SERVICE_CODE=" + sim.ServiceCode(),
		"VANTRO_ENVIRONMENT_NAME=" + sim.Environment(),
	}}
}

type run struct {
	stdout, stderr string
	status         int
}

// run runs the tool with the fixture's account (env may add to or override it), and checks
// that the key shows in neither stream.
func (f *fixture) run(t *testing.T, env []string, args ...string) run {
	t.Helper()
	cmd := exec.Command(f.bin, args...)
	cmd.Env = append(append([]string{"PATH=" + os.Getenv("PATH")}, f.env...), env...)
	var stdout, stderr bytes.Buffer
	cmd.Stdout, cmd.Stderr = &stdout, &stderr
	r := run{status: 0}
	if err := cmd.Run(); err != nil {
		var exit *exec.ExitError
		if !errors.As(err, &exit) {
			t.Fatalf("vantro %v: %v", args, err)
		}
		r.status = exit.ExitCode()
	}
	r.stdout, r.stderr = stdout.String(), stderr.String()
	if strings.Contains(r.stdout+r.stderr, apiKey) {
		t.Errorf("vantro %v printed the API key:\n%s%s", args, r.stdout, r.stderr)
	}
	return r
}

var cellGap = regexp.MustCompile(`  +`)

// cells splits an aligned table into its rows of cells.
func cells(table string) [][]string {
	var out [][]string
	for _, line := range strings.Split(strings.TrimRight(table, "\n"), "\n") {
		out = append(out, cellGap.Split(line, -1))
	}
	return out
}

func TestTablesAndJSON(t *testing.T) {
	f := newFixture(t)
	cases := []struct {
		command, entityType, fills string
		table                      [][]string // header, then the rows
	}{
		{"templates", "templates", "--vantro-template", [][]string{
			{"ID", "NAME", "OS TYPE", "SIZE GB", "READY"},
			{simulator.TemplateUbuntuID, simulator.TemplateUbuntuName, "Ubuntu 20.04 (64-bit)", "10", "yes"},
			{simulator.TemplateCoreOSID, simulator.TemplateCoreOSName, "CoreOS", "8", "yes"}}},
		{"compute-offerings", "computeofferings", "--vantro-compute-offering", [][]string{
			{"ID", "NAME", "CPUS", "MEMORY MB", "CUSTOM"},
			{simulator.ComputeFixedID, simulator.ComputeFixedName, "1", "1024", "no"},
			{simulator.ComputeCustomID, simulator.ComputeCustomName, "-", "-", "yes"}}},
		{"disk-offerings", "diskofferings", "--vantro-additional-disk-offering", [][]string{
			{"ID", "NAME", "SIZE GB", "IOPS", "CUSTOM"},
			{simulator.DiskFixedID, simulator.DiskFixedName, "20", "1000", "no"},
			{simulator.DiskCustomSizeID, simulator.DiskCustomSizeName, "-", "500", "size"},
			{simulator.DiskCustomIopsID, simulator.DiskCustomIopsName, "50", "100-5000", "iops"},
			{simulator.DiskCustomSizeAndIopsID, simulator.DiskCustomSizeAndIopsName, "-", "100-5000", "size,iops"}}},
		{"networks", "networks", "--vantro-network-id", [][]string{
			{"ID", "NAME", "VPC", "ZONE", "CIDR"},
			{simulator.NetworkID, simulator.NetworkName, simulator.VpcID, "sim-zone-1", "10.0.1.0/24"},
			{simulator.NetworkNoVpcID, "sim-isolated", "-", "sim-zone-1", "10.9.0.0/24"}}},
		{"vpcs", "vpcs", "", [][]string{
			{"ID", "NAME", "ZONE", "CIDR", "STATE"},
			{simulator.VpcID, "sim-vpc", "sim-zone-1", "10.0.0.0/16", "Enabled"}}},
		{"zones", "zones", "", [][]string{{"ID", "NAME"}, {simulator.ZoneID, "sim-zone-1"}}},
		{"instances", "instances", "", [][]string{
			{"ID", "NAME", "STATE", "PRIVATE IP", "PUBLIC IPS"},
			{instanceID, "build-1", "Running", "10.0.1.10", "203.0.113.10"}}},
		{"volumes", "volumes", "", [][]string{
			{"ID", "NAME", "TYPE", "SIZE GB", "STATE", "INSTANCE"},
			{volumeID, "DATA-build-1", "data", "50", "Ready", "build-1"}}},
		{"public-ips", "publicipaddresses", "", [][]string{
			{"ID", "IP ADDRESS", "STATE", "VPC", "INSTANCES"},
			{publicIPID, "203.0.113.10", "Allocated", simulator.VpcID, "build-1"}}},
		{"port-forwarding-rules", "portforwardingrules", "", [][]string{
			{"ID", "PUBLIC IP", "PUBLIC PORT", "PRIVATE IP", "PRIVATE PORT", "PROTOCOL", "INSTANCE"},
			{ruleID, "203.0.113.10", "22", "10.0.1.10", "22", "TCP", "build-1"}}},
	}
	for _, c := range cases {
		t.Run(c.command, func(t *testing.T) {
			want := c.table
			r := f.run(t, nil, c.command)
			checkTable(t, r, c.fills, want)

			// One record: the same columns, one row.
			id := want[1][0]
			r = f.run(t, nil, "get", c.command, id)
			checkTable(t, r, c.fills, want[:2])

			records := f.sim.Entities(c.entityType)
			r = f.run(t, nil, c.command, "--json")
			checkJSON(t, r, records)
			r = f.run(t, nil, "--json", "get", c.command, id)
			checkJSON(t, r, records[:1])
		})
	}
}

func checkTable(t *testing.T, r run, fills string, want [][]string) {
	t.Helper()
	if r.status != 0 || r.stderr != "" {
		t.Fatalf("status %d, stderr %q", r.status, r.stderr)
	}
	table := r.stdout
	if fills != "" {
		first, rest, _ := strings.Cut(r.stdout, "\n")
		if !strings.HasPrefix(first, "For "+fills+": ") {
			t.Errorf("first line %q does not name %s", first, fills)
		}
		table = rest
	}
	if got := cells(table); !reflect.DeepEqual(got, want) {
		t.Errorf("table:\n%s\ngot cells  %q\nwant cells %q", r.stdout, got, want)
	}
	for _, line := range strings.Split(table, "\n") {
		if strings.HasSuffix(line, " ") {
			t.Errorf("line %q ends in a space", line)
		}
	}
}

// checkJSON compares the output, one JSON array, with the records the simulator holds (the API
// sends them as stored).
func checkJSON(t *testing.T, r run, want []simulator.Entity) {
	t.Helper()
	if r.status != 0 || r.stderr != "" {
		t.Fatalf("status %d, stderr %q", r.status, r.stderr)
	}
	var got []any
	dec := json.NewDecoder(strings.NewReader(r.stdout))
	dec.UseNumber()
	if err := dec.Decode(&got); err != nil {
		t.Fatalf("output is not a JSON array: %v\n%s", err, r.stdout)
	}
	wantJSON, _ := json.Marshal(want)
	gotJSON, _ := json.Marshal(got)
	if !bytes.Equal(gotJSON, wantJSON) {
		t.Errorf("JSON records:\ngot  %s\nwant %s", gotJSON, wantJSON)
	}
}

func TestErrors(t *testing.T) {
	f := newFixture(t)
	closed := "https://127.0.0.1:1/v1"
	cases := []struct {
		name   string
		env    []string
		args   []string
		status int
		stderr string // a regular expression the whole of standard error matches
	}{
		{"no command", nil, nil, 2, `^vantro: no command given\nUsage: vantro .*\n.*\n$`},
		{"unknown command", nil, []string{"flavours"}, 2, `^vantro: unknown command: flavours\nUsage: `},
		{"unknown option", nil, []string{"templates", "--colour"}, 2, `^vantro: unknown option: --colour\nUsage: `},
		{"misspelt key option keeps its value", nil, []string{"--apikey=" + apiKey, "zones"}, 2,
			`^vantro: unknown option: --apikey\nUsage: `},
		{"option without value", nil, []string{"zones", "--service-code"}, 2,
			`^vantro: option --service-code needs a value\n`},
		{"operand too many", nil, []string{"zones", "extra"}, 2, `^vantro: zones takes no operands\n`},
		{"get without ID", nil, []string{"get", "templates"}, 2, `^vantro: get takes a TYPE and an ID\n`},
		{"get of no ID", nil, []string{"get", "templates", ""}, 2, `^vantro: get: an ID is not empty and holds no /\n`},
		{"get of a path", nil, []string{"get", "templates", "../../zones"}, 2, `^vantro: get: an ID is not empty`},
		{"get of unknown type", nil, []string{"get", "flavours", "x"}, 2, `^vantro: get: unknown TYPE flavours\n`},
		{"no key", []string{"VANTRO_API_KEY="}, []string{"zones"}, 2,
			`^vantro: the --api-key option \(or VANTRO_API_KEY\) is required\n`},
		{"no environment", []string{"VANTRO_ENVIRONMENT_NAME="}, []string{"zones"}, 2,
			`^vantro: the --environment-name option \(or VANTRO_ENVIRONMENT_NAME\) is required\n`},
		{"wrong key", []string{"VANTRO_API_KEY=wrong-key"}, []string{"zones"}, 1,
			`^\[ERROR\] Received HTTP status code 401\n\[ERROR\] Error Code: UNAUTHORIZED, Message: [^\n]*\n$`},
		{"unknown ID", nil, []string{"get", "templates", simulator.VpcID}, 1,
			`^\[ERROR\] Received HTTP status code 404\n\[ERROR\] Error Code: NOT_FOUND, `},
		{"unknown ID, JSON", nil, []string{"get", "templates", simulator.VpcID, "--json"}, 1,
			`^\[ERROR\] Received HTTP status code 404\n`},
		{"untrusted certificate", []string{"SSL_CERT_FILE="}, []string{"templates"}, 1,
			`^Get "https://127\.0\.0\.1:\d+/v1/services/compute-sim/sandbox/templates\?": tls: failed to verify certificate: [^\n]*\n$`},
		{"nothing listening", nil, []string{"--api-url", closed, "zones", "--json"}, 1,
			`^Get "https://127\.0\.0\.1:1/v1/services/compute-sim/sandbox/zones\?": dial tcp 127\.0\.0\.1:1: connect: connection refused\n$`},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			r := f.run(t, c.env, c.args...)
			if r.status != c.status || !regexp.MustCompile(c.stderr).MatchString(r.stderr) {
				t.Errorf("status %d (want %d), stderr:\n%s\nwant it to match %s", r.status, c.status, r.stderr, c.stderr)
			}
			if r.stdout != "" {
				t.Errorf("stdout %q, want nothing", r.stdout)
			}
		})
	}
}

// The options on the command line win over the environment, and the API's wrong answers only
// come from what was given.
func TestCommandLineWinsOverEnvironment(t *testing.T) {
	f := newFixture(t)
	env := []string{"VANTRO_API_URL=https://127.0.0.1:1/v1", "VANTRO_API_KEY=wrong-key",
		"VANTRO_SERVICE_CODE=other", "VANTRO_ENVIRONMENT_NAME=other"}
	r := f.run(t, env, "--api-url", f.sim.URL(), "--api-key="+apiKey, "zones",
		"--service-code", f.sim.ServiceCode(), "--environment-name="+f.sim.Environment())
	if r.status != 0 || !strings.Contains(r.stdout, simulator.ZoneID) {
		t.Fatalf("status %d\n%s%s", r.status, r.stdout, r.stderr)
	}
	reqs := f.sim.Requests()
	if len(reqs) != 1 || reqs[0].Target != "/v1/services/compute-sim/sandbox/zones?" ||
		reqs[0].Header.Get("VT-Api-Key") != apiKey {
		t.Errorf("requests: %+v", reqs)
	}
}

func TestHelp(t *testing.T) {
	f := newFixture(t)
	cases := []struct {
		args []string
		want []string
	}{
		{[]string{"--help"}, []string{"Usage: vantro [OPTIONS] COMMAND", "templates", "port-forwarding-rules",
			"get TYPE ID", "--api-url URL", "VANTRO_API_URL, default https://", "VANTRO_API_KEY", "SSL_CERT_FILE"}},
		{[]string{"-h"}, []string{"Usage: vantro [OPTIONS] COMMAND"}},
		{[]string{"templates", "--help"}, []string{"Usage: vantro [OPTIONS] templates", "--vantro-template", "--api-key KEY"}},
		{[]string{"--help", "networks"}, []string{"Usage: vantro [OPTIONS] networks", "--vantro-network-id"}},
		{[]string{"disk-offerings", "-h"}, []string{"--vantro-additional-disk-offering", "SIZE GB, IOPS, CUSTOM"}},
		{[]string{"get", "--help"}, []string{"Usage: vantro [OPTIONS] get TYPE ID", "public-ips"}},
		{[]string{"get", "zones", "--help"}, []string{"Usage: vantro [OPTIONS] zones"}},
		{[]string{"--version"}, []string{"vantro "}},
		{[]string{"--help"}, []string{"leftovers"}},
		{[]string{"leftovers", "--help"}, []string{"Usage: vantro [OPTIONS] leftovers [--name-prefix P] [--json]",
			"MACHINE_STORAGE_PATH", "Several runner hosts may share one account", "Nothing is changed."}},
	}
	for _, c := range cases {
		// The key is set in the environment: help shows no value of it.
		r := f.run(t, []string{"VANTRO_API_KEY=" + apiKey}, c.args...)
		if r.status != 0 || r.stderr != "" {
			t.Errorf("vantro %v: status %d, stderr %q", c.args, r.status, r.stderr)
		}
		for _, w := range c.want {
			if !strings.Contains(r.stdout, w) {
				t.Errorf("vantro %v: no %q in\n%s", c.args, w, r.stdout)
			}
		}
	}
	if n := len(f.sim.Requests()); n != 0 {
		t.Errorf("help made %d requests", n)
	}
}

// leftovers lists what no machine of the store records or journals, changes nothing, and keeps
// to one autoscaler's names with --name-prefix.
func TestLeftovers(t *testing.T) {
	f := newFixture(t)
	const (
		journaledID = "88888888-8888-4888-8888-000000000011"
		strayID     = "88888888-8888-4888-8888-000000000012"
		otherID     = "88888888-8888-4888-8888-000000000013"
		strayIPID   = "88888888-8888-4888-8888-000000000014"
	)
	for _, e := range []simulator.Entity{
		{"id": journaledID, "name": "ci-1", "state": "Running"},
		{"id": strayID, "name": "ci-2", "state": "Stopped", "ipAddress": "10.0.1.12"},
		{"id": otherID, "name": "other-1", "state": "Running"},
	} {
		if _, err := f.sim.PutEntity("instances", e); err != nil {
			t.Fatal(err)
		}
	}
	if _, err := f.sim.PutEntity("publicipaddresses", simulator.Entity{"id": strayIPID, "ipaddress": "203.0.113.12",
		"state": "Allocated"}); err != nil {
		t.Fatal(err)
	}
	store := t.TempDir()
	write := func(machine, file, text string) {
		dir := store + "/machines/" + machine
		if err := os.MkdirAll(dir, 0o700); err != nil {
			t.Fatal(err)
		}
		if err := os.WriteFile(dir+"/"+file, []byte(text), 0o600); err != nil {
			t.Fatal(err)
		}
	}
	write("build-1", "config.json", `{"Driver":{"Id":"`+instanceID+`","PublicIpId":"`+publicIPID+`"}}`)
	write("ci-1", "config.json", `{"Driver":{"Id":""}}`)
	write("ci-1", "create-journal.json", `{"Entries":[{"Kind":"instance","Id":"`+journaledID+`"}]}`)
	f.sim.ResetLog()

	env := []string{"MACHINE_STORAGE_PATH=" + store}
	r := f.run(t, env, "leftovers")
	want := [][]string{
		{"Not recorded by any machine in " + store + ":"},
		{"KIND", "ID", "NAME", "STATE", "IP ADDRESS"},
		{"instance", strayID, "ci-2", "Stopped", "10.0.1.12"},
		{"instance", otherID, "other-1", "Running", "-"},
		{"public IP", strayIPID, "-", "Allocated", "203.0.113.12"},
	}
	if r.status != 0 || !reflect.DeepEqual(cells(r.stdout), want) {
		t.Errorf("leftovers: status %d\n%s%s", r.status, r.stdout, r.stderr)
	}
	r = f.run(t, env, "leftovers", "--name-prefix", "ci-", "--json")
	var got struct {
		Instances []struct{ ID string } `json:"instances"`
		PublicIps []struct{ ID string } `json:"publicIps"`
	}
	if err := json.Unmarshal([]byte(r.stdout), &got); err != nil || r.status != 0 {
		t.Fatalf("leftovers --json: %v\n%s%s", err, r.stdout, r.stderr)
	}
	if len(got.Instances) != 1 || got.Instances[0].ID != strayID || len(got.PublicIps) != 1 || got.PublicIps[0].ID != strayIPID {
		t.Errorf("leftovers --name-prefix ci- --json: %s", r.stdout)
	}
	for _, req := range f.sim.Requests() {
		if req.Method != "GET" {
			t.Errorf("leftovers changed something: %s %s", req.Method, req.Target)
		}
	}
	// A machine whose record cannot be read may own what would be listed.
	write("locked", "config.json", "{}")
	if err := os.Chmod(store+"/machines/locked/config.json", 0); err != nil {
		t.Fatal(err)
	}
	if os.Geteuid() != 0 {
		if r := f.run(t, env, "leftovers"); r.status != 1 || !strings.Contains(r.stderr, "cannot read") {
			t.Errorf("unreadable record: status %d\n%s%s", r.status, r.stdout, r.stderr)
		}
	}
}
