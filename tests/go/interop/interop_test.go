// Interop tests: the real driver binary, started and called as the host starts and calls it,
// through Go's own net/rpc and encoding/gob.
package interop

import (
	"bufio"
	"bytes"
	"encoding/gob"
	"encoding/json"
	"io"
	"net"
	"net/http"
	"net/rpc"
	"os"
	"os/exec"
	"os/user"
	"path/filepath"
	"reflect"
	"regexp"
	"strings"
	"testing"
	"time"

	"vantro.test/mcnflag"
	"vantro.test/pluginpeer"
	"vantro.test/rpcdriver"
)

func binary(t *testing.T) string {
	t.Helper()
	bin := os.Getenv("VANTRO_DRIVER_BINARY")
	if bin == "" {
		t.Skip("VANTRO_DRIVER_BINARY is not set")
	}
	return bin
}

func start(t *testing.T) *pluginpeer.Plugin {
	t.Helper()
	p, err := pluginpeer.Start(pluginpeer.Options{Binary: binary(t)})
	if err != nil {
		t.Fatalf("start: %v", err)
	}
	t.Cleanup(p.Kill)
	return p
}

// The option bag as the host builds it when the user gives no option: every declared flag at
// its default (false for a switch) and the host's own swarm options.
func defaultOptionBag(t *testing.T, p *pluginpeer.Plugin) map[string]interface{} {
	t.Helper()
	flags, err := p.GetCreateFlags()
	if err != nil {
		t.Fatal(err)
	}
	return pluginpeer.DefaultOptionBag(flags)
}

// envWithout is the environment without the plugin token.
func envWithout(name string) []string {
	var env []string
	for _, kv := range os.Environ() {
		if !strings.HasPrefix(kv, name+"=") {
			env = append(env, kv)
		}
	}
	return env
}

func TestRefusesToRunWithoutTheToken(t *testing.T) {
	bin := binary(t)
	const want = "This is a Docker Machine plugin binary.\n" +
		"Plugin binaries are not intended to be invoked directly.\n" +
		"Please use this plugin through the main 'docker-machine' binary.\n" +
		"(API version: 1)\n"
	for _, tc := range []struct {
		name  string
		token *string
	}{
		{"missing", nil},
		{"empty", strptr("")},
		{"leading blank", strptr(" 42")},
		{"leading zero", strptr("042")},
		{"trailing blank", strptr("42 ")},
		{"other", strptr("43")},
	} {
		t.Run(tc.name, func(t *testing.T) {
			cmd := exec.Command(bin)
			cmd.Env = envWithout("MACHINE_PLUGIN_TOKEN")
			if tc.token != nil {
				cmd.Env = append(cmd.Env, "MACHINE_PLUGIN_TOKEN="+*tc.token)
			}
			var stdout, stderr bytes.Buffer
			cmd.Stdout, cmd.Stderr = &stdout, &stderr
			err := cmd.Run()
			if code, _ := pluginpeer.ExitCode(err); code != 1 {
				t.Errorf("exit status %d, want 1", code)
			}
			if stderr.String() != want {
				t.Errorf("stderr = %q, want %q", stderr.String(), want)
			}
			if stdout.Len() != 0 {
				t.Errorf("stdout = %q, want nothing", stdout.String())
			}
		})
	}
}

func strptr(s string) *string { return &s }

func TestAddressLineAndVersionUnderBothNames(t *testing.T) {
	p := start(t)
	if !regexp.MustCompile(`^127\.0\.0\.1:[1-9][0-9]*$`).MatchString(p.Addr) {
		t.Fatalf("address line %q", p.Addr)
	}
	if p.Service != pluginpeer.ServiceName {
		t.Errorf("the host would pick %q, want %q", p.Service, pluginpeer.ServiceName)
	}
	for _, service := range []string{pluginpeer.ServiceName, pluginpeer.OldServiceName} {
		var v int
		if err := p.Client().Call(service+".GetVersion", struct{}{}, &v); err != nil || v != 1 {
			t.Errorf("%s.GetVersion = %d, %v; want 1", service, v, err)
		}
	}
}

// Arguments after the program name (newer hosts' forks pass some) change nothing.
func TestArgumentsAreIgnored(t *testing.T) {
	p, err := pluginpeer.Start(pluginpeer.Options{Binary: binary(t), Args: []string{"--debug", "serve"}})
	if err != nil {
		t.Fatalf("start: %v", err)
	}
	t.Cleanup(p.Kill)
	if v, err := p.GetVersion(); err != nil || v != 1 {
		t.Errorf("GetVersion = %d, %v; want 1", v, err)
	}
	if name, err := p.String("DriverName"); err != nil || name != "vantro" {
		t.Errorf("DriverName = %q, %v; want vantro", name, err)
	}
}

func TestRecordSharedBetweenServiceNames(t *testing.T) {
	p := start(t)
	var empty struct{}
	in := []byte(`{"MachineName":"m1","StorePath":"/store","SSHPort":2222}`)
	if err := p.Client().Call("RpcServerDriver.SetConfigRaw", in, &empty); err != nil {
		t.Fatal(err)
	}
	var raw []byte
	if err := p.Client().Call("RPCServerDriver.GetConfigRaw", struct{}{}, &raw); err != nil {
		t.Fatal(err)
	}
	var got map[string]interface{}
	if err := json.Unmarshal(raw, &got); err != nil {
		t.Fatal(err)
	}
	if got["MachineName"] != "m1" || got["StorePath"] != "/store" || got["SSHPort"] != 2222.0 {
		t.Errorf("GetConfigRaw through the other name = %s", raw)
	}
}

var recordMembers = []struct {
	key  string
	kind string
}{
	{"IPAddress", "string"}, {"MachineName", "string"}, {"SSHUser", "string"},
	{"SSHPort", "number"}, {"SSHKeyPath", "string"}, {"StorePath", "string"},
	{"SwarmMaster", "bool"}, {"SwarmHost", "string"}, {"SwarmDiscovery", "string"},
	{"Id", "string"}, {"ApiUrl", "string"}, {"ApiKey", "string"}, {"ServiceCode", "string"},
	{"EnvironmentName", "string"}, {"UsePrivateIp", "bool"}, {"PublicIp", "string"},
	{"PublicIpId", "string"}, {"PrivateIp", "string"}, {"PrivateIpId", "string"},
	{"TemplateId", "string"}, {"ComputeOfferingId", "string"}, {"CpuCount", "string"},
	{"MemoryInMb", "string"}, {"NetworkId", "string"}, {"VpcId", "string"},
	{"RootDiskSizeInGb", "string"}, {"AdditionalDiskOfferingId", "string"},
	{"AdditionalDiskSizeGb", "string"}, {"AdditionalDiskIops", "string"},
	{"AdditionalVolumeId", "string"},
	{"UserDataFile", "string"},
	{"OpenPorts", "list"},
	{"OwnSshKeyPath", "string"},
}

// members reads a flat JSON object keeping the member order.
func members(t *testing.T, raw []byte) (keys []string, values []interface{}) {
	t.Helper()
	dec := json.NewDecoder(bytes.NewReader(raw))
	if tok, err := dec.Token(); err != nil || tok != json.Delim('{') {
		t.Fatalf("not an object: %s", raw)
	}
	for dec.More() {
		tok, err := dec.Token()
		if err != nil {
			t.Fatal(err)
		}
		var v interface{}
		if err := dec.Decode(&v); err != nil {
			t.Fatal(err)
		}
		keys = append(keys, tok.(string))
		values = append(values, v)
	}
	return keys, values
}

func TestFreshRecordStoredForm(t *testing.T) {
	p := start(t)
	raw, err := p.GetConfigRaw()
	if err != nil {
		t.Fatal(err)
	}
	keys, values := members(t, raw)
	if len(keys) != len(recordMembers) {
		t.Fatalf("%d members, want %d: %s", len(keys), len(recordMembers), raw)
	}
	for i, m := range recordMembers {
		if keys[i] != m.key {
			t.Errorf("member %d is %q, want %q", i, keys[i], m.key)
			continue
		}
		if m.kind == "list" {
			if l, ok := values[i].([]interface{}); !ok || len(l) != 0 {
				t.Errorf("%s = %#v, want an empty list", m.key, values[i])
			}
			continue
		}
		want := map[string]interface{}{"string": "", "number": 0.0, "bool": false}[m.kind]
		if values[i] != want {
			t.Errorf("%s = %#v, want %#v", m.key, values[i], want)
		}
	}
}

func TestGettersAndStoredDefaults(t *testing.T) {
	p := start(t)
	if err := p.SetConfigRaw([]byte(`{"MachineName":"m1","StorePath":"/home/u/.docker/machine"}`)); err != nil {
		t.Fatal(err)
	}
	for _, tc := range []struct{ method, want string }{
		{"DriverName", "vantro"},
		{"GetMachineName", "m1"},
		{"GetSSHUsername", "vtr-user"},
		{"GetSSHKeyPath", "/home/u/.docker/machine/machines/m1/id_rsa"},
		{"GetIP", ""},
		{"GetSSHHostname", ""},
	} {
		if got, err := p.String(tc.method); err != nil || got != tc.want {
			t.Errorf("%s = %q, %v; want %q", tc.method, got, err, tc.want)
		}
	}
	if port, err := p.Int("GetSSHPort"); err != nil || port != 22 {
		t.Errorf("GetSSHPort = %d, %v; want 22", port, err)
	}
	// Newer hosts ask for an IPv6 address when GetIP fails: the answer says there is none.
	if got, err := p.String("GetIPv6"); err == nil || got != "" ||
		err.Error() != "the vantro cloud gives machines no IPv6 address" {
		t.Errorf("GetIPv6 = %q, %v; want the error that the cloud gives no IPv6 address", got, err)
	}
	raw, _ := p.GetConfigRaw()
	var rec map[string]interface{}
	json.Unmarshal(raw, &rec)
	if rec["SSHPort"] != 22.0 || rec["SSHUser"] != "vtr-user" ||
		rec["SSHKeyPath"] != "/home/u/.docker/machine/machines/m1/id_rsa" {
		t.Errorf("defaults not stored: %s", raw)
	}

	// Addresses follow UsePrivateIp.
	for _, tc := range []struct {
		private bool
		want    string
	}{{false, "203.0.113.5"}, {true, "10.0.0.7"}} {
		in, _ := json.Marshal(map[string]interface{}{
			"PublicIp": "203.0.113.5", "PrivateIp": "10.0.0.7", "UsePrivateIp": tc.private,
			"SSHPort": 2222, "SSHUser": "core",
		})
		if err := p.SetConfigRaw(in); err != nil {
			t.Fatal(err)
		}
		for _, m := range []string{"GetIP", "GetSSHHostname"} {
			if got, _ := p.String(m); got != tc.want {
				t.Errorf("private=%v %s = %q, want %q", tc.private, m, got, tc.want)
			}
		}
		if port, _ := p.Int("GetSSHPort"); port != 2222 {
			t.Errorf("GetSSHPort = %d, want 2222", port)
		}
		if user, _ := p.String("GetSSHUsername"); user != "core" {
			t.Errorf("GetSSHUsername = %q, want core", user)
		}
	}
}

func TestSetConfigRawErrors(t *testing.T) {
	p := start(t)
	if err := p.SetConfigRaw([]byte(`{"MachineName":"m1","SSHPort":2222}`)); err != nil {
		t.Fatal(err)
	}
	for _, tc := range []struct {
		name, in, wantErr, wantName string
		wantPort                    float64
	}{
		{"not JSON", `{"MachineName":`, "not valid JSON", "m1", 2222},
		{"wrong member type", `{"SSHPort":"22","MachineName":"m2"}`,
			"json: cannot unmarshal string into Go struct field Driver.SSHPort of type int", "m2", 2222},
	} {
		err := p.SetConfigRaw([]byte(tc.in))
		if err == nil || !strings.Contains(err.Error(), tc.wantErr) {
			t.Errorf("%s: error %v, want %q", tc.name, err, tc.wantErr)
		}
		raw, _ := p.GetConfigRaw()
		var rec map[string]interface{}
		json.Unmarshal(raw, &rec)
		if rec["MachineName"] != tc.wantName || rec["SSHPort"] != tc.wantPort {
			t.Errorf("%s: record after = %s", tc.name, raw)
		}
	}
}

func TestCreateFlagsAsHostTypes(t *testing.T) {
	p := start(t)
	flags, err := p.GetCreateFlags()
	if err != nil {
		t.Fatal(err)
	}
	str := func(name, usage, env, def string) mcnflag.Flag {
		return &mcnflag.StringFlag{Name: name, Usage: usage, EnvVar: env, Value: def}
	}
	want := []mcnflag.Flag{
		str("vantro-api-url", "vantro API URL", "VANTRO_API_URL", "*"),
		str("vantro-api-key", "vantro API key", "VANTRO_API_KEY", ""),
		str("vantro-service-code", "vantro service code", "VANTRO_SERVICE_CODE", ""),
		str("vantro-environment-name", "vantro environment name", "VANTRO_ENVIRONMENT_NAME", ""),
		str("vantro-template", "vantro template name or ID", "VANTRO_TEMPLATE", ""),
		str("vantro-compute-offering", "vantro compute offering name or ID", "VANTRO_COMPUTE_OFFERING", ""),
		str("vantro-cpu-count", "vantro CPU count for custom compute offerings", "VANTRO_CPU_COUNT", ""),
		str("vantro-memory-mb", "vantro memory in MB for custom compute offerings", "VANTRO_MEMORY_MB", ""),
		str("vantro-root-disk-size-in-gb", "vantro root disk size in GB (for resizable templates)", "VANTRO_ROOT_DISK_SIZE_GB", ""),
		str("vantro-additional-disk-offering", "vantro additional disk offering name or ID to attach to the machine", "VANTRO_ADDITIONAL_DISK_OFFERING", ""),
		str("vantro-additional-disk-size-gb", "vantro additional disk size in GB (for custom disk offerings)", "VANTRO_ADDITIONAL_DISK_SIZE_GB", ""),
		str("vantro-additional-disk-iops", "vantro additional disk IOPS (for custom disk offerings)", "VANTRO_ADDITIONAL_DISK_IOPS", ""),
		str("vantro-network-id", "vantro network ID", "VANTRO_NETWORK_ID", ""),
		&mcnflag.BoolFlag{Name: "vantro-use-private-ip", Usage: "Use a private IP to access the machine", EnvVar: "VANTRO_USE_PRIVATE_IP"},
		str("vantro-ssh-user", "vantro SSH user", "VANTRO_SSH_USER", "vtr-user"),
		str("vantro-userdata", "vantro file whose content is the machine's user data (cloud-init)", "VANTRO_USERDATA", ""),
		&mcnflag.StringSliceFlag{Name: "vantro-open-port", Usage: "vantro port to forward on the public IP, as PORT, PORT/tcp or PORT/udp (repeatable)", EnvVar: "VANTRO_OPEN_PORT"},
		str("vantro-ssh-key-path", "vantro SSH private key to use instead of generating one (its .pub beside it)", "VANTRO_SSH_KEY_PATH", ""),
	}
	if len(flags) != len(want) {
		t.Fatalf("%d flags, want %d", len(flags), len(want))
	}
	for i := range want {
		if sf, ok := flags[i].(*mcnflag.StringFlag); ok && i == 0 {
			if !strings.HasPrefix(sf.Value, "https://") || !strings.HasSuffix(sf.Value, "/v1") {
				t.Errorf("api-url default %q", sf.Value)
			}
			sf.Value = "*"
		}
		if !reflect.DeepEqual(flags[i], want[i]) {
			t.Errorf("flag %d = %#v, want %#v", i, flags[i], want[i])
		}
	}
	// A second call on the same stream: types already defined, same list.
	again, err := p.GetCreateFlags()
	if err != nil || len(again) != len(want) || again[14].String() != "vantro-ssh-user" ||
		again[14].Default() != "vtr-user" {
		t.Errorf("second GetCreateFlags = %v, %v", again, err)
	}
}

// The option bag is taken apart before the call: a well-formed bag reaches the driver's
// operation (which answers for itself); a malformed one is refused by the codec.
func TestSetConfigFromFlagsArgument(t *testing.T) {
	p := start(t)
	err := p.SetConfigFromFlags(map[string]interface{}{
		"vantro-api-key": "k", "swarm-master": true, "n": 3, "l": []string{"a", "b"},
	})
	if err != nil && strings.HasPrefix(err.Error(), "gob:") {
		t.Errorf("a host-shaped option bag was refused: %v", err)
	}
	var empty struct{}
	type Other struct{ Values map[string]interface{} }
	gob.RegisterName("*other.Bag", &Other{})
	var wrongName interface{} = &Other{Values: map[string]interface{}{"a": "b"}}
	for _, tc := range []struct {
		name    string
		arg     interface{}
		wantErr string
	}{
		{"unregistered bag name", &wrongName, `name not registered for interface: "*other.Bag"`},
		{"not an interface", []byte("x"), "can only be decoded from remote interface type"},
		{"a number", 5, "can only be decoded from remote interface type"},
	} {
		err := p.Call("SetConfigFromFlags", tc.arg, &empty)
		if err == nil || !strings.Contains(err.Error(), tc.wantErr) {
			t.Errorf("%s: %v, want %q", tc.name, err, tc.wantErr)
		}
	}
	// The stream is still in step after the refusals.
	if v, err := p.GetVersion(); err != nil || v != 1 {
		t.Errorf("GetVersion after refusals = %d, %v", v, err)
	}
}

func TestRpcErrors(t *testing.T) {
	p := start(t)
	var empty struct{}
	for _, tc := range []struct {
		method string
		arg    interface{}
		want   string
	}{
		{"NoSuchService.GetVersion", struct{}{}, "rpc: can't find service NoSuchService.GetVersion"},
		{"RPCServerDriver.NoSuchMethod", struct{}{}, "rpc: can't find method RPCServerDriver.NoSuchMethod"},
		{"GetVersion", struct{}{}, "rpc: service/method request ill-formed: GetVersion"},
		{"RPCServerDriver.SetConfigRaw", 7, "gob: decoding into local type []uint8, received remote type int"},
		{"RPCServerDriver.Heartbeat", "text", "gob: decoding into local type struct {}, received remote type string"},
		// A driver operation's own error: an empty record names no instance, so there is
		// nothing to start and no request is sent.
		{"RPCServerDriver.Start", struct{}{}, "No instance is recorded for this machine"},
	} {
		err := p.Client().Call(tc.method, tc.arg, &empty)
		if err == nil || !strings.Contains(err.Error(), tc.want) {
			t.Errorf("%s: %v, want %q", tc.method, err, tc.want)
		}
	}
	if v, err := p.GetVersion(); err != nil || v != 1 {
		t.Errorf("GetVersion after errors = %d, %v", v, err)
	}
}

func TestHttpEndpoints(t *testing.T) {
	p := start(t)
	for _, tc := range []struct {
		method, path string
		status       int
		body         string
	}{
		{"GET", "/_goRPC_", 405, "405 must CONNECT\n"},
		{"POST", "/_goRPC_", 405, "405 must CONNECT\n"},
		{"GET", "/", 404, "404 page not found\n"},
		{"GET", "/debug/rpc", 200, "Service RPCServerDriver"},
	} {
		req, _ := http.NewRequest(tc.method, "http://"+p.Addr+tc.path, nil)
		resp, err := http.DefaultClient.Do(req)
		if err != nil {
			t.Errorf("%s %s: %v", tc.method, tc.path, err)
			continue
		}
		body, _ := io.ReadAll(resp.Body)
		resp.Body.Close()
		if resp.StatusCode != tc.status || !strings.Contains(string(body), tc.body) {
			t.Errorf("%s %s = %d %q, want %d %q", tc.method, tc.path, resp.StatusCode, body, tc.status, tc.body)
		}
	}
	// The status page counts calls.
	p.GetVersion()
	resp, err := http.Get("http://" + p.Addr + "/debug/rpc")
	if err != nil {
		t.Fatal(err)
	}
	page, _ := io.ReadAll(resp.Body)
	resp.Body.Close()
	if !strings.Contains(string(page), "Service RpcServerDriver") ||
		!regexp.MustCompile(`GetVersion\(\*struct \{\}, \*int\) error</td>\s*<td align=center>[1-9]`).Match(page) {
		t.Errorf("status page:\n%s", page)
	}
}

// An HTTP/1.1 client with headers and CRLF line ends also gets the RPC endpoint.
func TestConnectWithHttp11Head(t *testing.T) {
	p := start(t)
	conn, err := net.Dial("tcp", p.Addr)
	if err != nil {
		t.Fatal(err)
	}
	defer conn.Close()
	io.WriteString(conn, "CONNECT /_goRPC_ HTTP/1.1\r\nHost: "+p.Addr+"\r\nUser-Agent: x\r\n\r\n")
	r := bufio.NewReader(conn)
	status, err := http.ReadResponse(r, &http.Request{Method: "CONNECT"})
	if err != nil || status.Status != "200 Connected to Go RPC" {
		t.Fatalf("handshake: %v %v", status, err)
	}
	c := rpc.NewClient(struct {
		io.Reader
		io.Writer
		io.Closer
	}{r, conn, conn})
	var v int
	if err := c.Call("RPCServerDriver.GetVersion", struct{}{}, &v); err != nil || v != 1 {
		t.Errorf("GetVersion = %d, %v", v, err)
	}
}

// Close gets its reply before the process ends with status 0.
func TestCloseEndsWithStatusZero(t *testing.T) {
	p := start(t)
	if err := p.Do("Close"); err != nil {
		t.Errorf("Close = %v, want its reply", err)
	}
	code, err := p.Wait(30 * time.Second)
	if err != nil || code != 0 {
		t.Fatalf("exit %d, %v; want 0", code, err)
	}
	if !contains(p.Stderr(), "Closing plugin on server side") {
		t.Errorf("stderr %q lacks the closing line", p.Stderr())
	}
}

func contains(lines []string, want string) bool {
	for _, l := range lines {
		if l == want {
			return true
		}
	}
	return false
}

func TestHeartbeatsKeepItAlive(t *testing.T) {
	t.Parallel()
	p := start(t)
	p.StartHeartbeat(5 * time.Second)
	select {
	case <-p.Exited():
		t.Fatal("the driver ended although heartbeats came every 5 s")
	case <-time.After(22 * time.Second):
	}
	if v, err := p.GetVersion(); err != nil || v != 1 {
		t.Errorf("GetVersion after 22 s = %d, %v", v, err)
	}
	code, err := p.Close()
	if err != nil || code != 0 {
		t.Errorf("exit %d, %v; want 0", code, err)
	}
}

func TestNoHeartbeatEndsWithStatusOne(t *testing.T) {
	t.Parallel()
	began := time.Now()
	p := start(t)
	code, err := p.Wait(60 * time.Second)
	took := time.Since(began)
	if err != nil || code != 1 {
		t.Fatalf("exit %d, %v; want 1", code, err)
	}
	if took < 9*time.Second || took > 30*time.Second {
		t.Errorf("ended after %v, want about 10 s", took)
	}
}

// Many calls in flight on one connection, heartbeats among them, all come back. (A call that
// stays running while others on its connection are answered is shown by the C++ tests of the
// endpoint, with a method that blocks until released.)
func TestManyCallsInFlightOnOneConnection(t *testing.T) {
	p := start(t)
	calls := make([]*rpc.Call, 0, 200)
	for i := 0; i < 200; i++ {
		var v int
		method := "GetVersion"
		if i%3 == 0 {
			method = "Heartbeat"
			calls = append(calls, p.Client().Go(p.Service+"."+method, struct{}{}, &struct{}{}, nil))
			continue
		}
		calls = append(calls, p.Client().Go(p.Service+"."+method, struct{}{}, &v, nil))
	}
	for i, c := range calls {
		<-c.Done
		if c.Error != nil {
			t.Errorf("call %d (%s): %v", i, c.ServiceMethod, c.Error)
		}
	}
}

// rawConn opens the RPC endpoint by hand and gives a gob encoder positioned after a request
// header, so a test can append any bytes as the argument.
func rawConn(t *testing.T, addr string) net.Conn {
	t.Helper()
	conn, err := net.Dial("tcp", addr)
	if err != nil {
		t.Fatal(err)
	}
	io.WriteString(conn, "CONNECT /_goRPC_ HTTP/1.0\n\n")
	want := "HTTP/1.0 200 Connected to Go RPC\n\n"
	got := make([]byte, len(want))
	if _, err := io.ReadFull(conn, got); err != nil || string(got) != want {
		t.Fatalf("handshake %q, %v", got, err)
	}
	return conn
}

func header(method string) []byte {
	var b bytes.Buffer
	gob.NewEncoder(&b).Encode(rpc.Request{ServiceMethod: method, Seq: 1})
	return b.Bytes()
}

// Bytes that are not a sane gob stream end that connection and nothing else: the process
// keeps serving other connections and the record stays as it was.
func TestBadStreamsCloseOnlyTheirConnection(t *testing.T) {
	p := start(t)
	const stored = `{"MachineName":"keep","SSHPort":2222}`
	if err := p.SetConfigRaw([]byte(stored)); err != nil {
		t.Fatal(err)
	}
	before, _ := p.GetConfigRaw()
	setRaw := header("RPCServerDriver.SetConfigRaw")
	deep := func() []byte {
		// type 65 = []interface{}; each level an interface holding the next slice.
		def := []byte{0xff, 0x81, 0x02, 0x01, 0x02, 0xff, 0x82, 0x00, 0x01, 0x10, 0x00, 0x00}
		inner := []byte{0x00}
		for i := 0; i < 5000; i++ {
			iface := append([]byte{0x0e}, "[]interface {}"...)
			iface = append(iface, 0xff, 0x82)
			value := append([]byte{0x00}, inner...)
			iface = appendUint(iface, uint64(len(value)))
			iface = append(iface, value...)
			inner = append([]byte{0x01}, iface...)
		}
		msg := append([]byte{0xff, 0x82, 0x00}, inner...)
		out := appendUint(nil, uint64(len(def)))
		out = append(out, def...)
		out = appendUint(out, uint64(len(msg)))
		return append(out, msg...)
	}
	for _, tc := range []struct {
		name  string
		bytes []byte
	}{
		{"not gob", []byte("GET / HTTP/1.1\r\nHost: x\r\n\r\n")},
		{"message over 64 MiB", append(append([]byte{}, setRaw...), 0xfc, 0x04, 0x00, 0x00, 0x01, 0x0a, 0x00)},
		{"count beyond what follows", append(append([]byte{}, setRaw...), 0x40, 0x0a, 0x00, 0x3e, 0x7b)},
		{"undefined type id", append(append([]byte{}, setRaw...), 0x04, 0xff, 0xa0, 0x00, 0x00)},
		{"nesting too deep", append(append([]byte{}, setRaw...), deep()...)},
		{"garbage header", []byte{0x05, 0xff, 0xff, 0xff, 0xff, 0xff}},
	} {
		t.Run(tc.name, func(t *testing.T) {
			conn := rawConn(t, p.Addr)
			defer conn.Close()
			conn.Write(tc.bytes)
			conn.(*net.TCPConn).CloseWrite()
			conn.SetReadDeadline(time.Now().Add(20 * time.Second))
			// Whatever comes back (at most an error reply), the connection then ends.
			rest, err := io.ReadAll(conn)
			if err != nil {
				t.Errorf("connection not closed: %v", err)
			}
			if len(rest) > 0 {
				var resp rpc.Response
				if err := gob.NewDecoder(bytes.NewReader(rest)).Decode(&resp); err != nil || resp.Error == "" {
					t.Errorf("unexpected answer %q (%v)", rest, err)
				}
			}
			if v, err := p.GetVersion(); err != nil || v != 1 {
				t.Errorf("the other connection: GetVersion = %d, %v", v, err)
			}
			if after, _ := p.GetConfigRaw(); !bytes.Equal(after, before) {
				t.Errorf("record changed:\n%s\n%s", before, after)
			}
		})
	}
}

func appendUint(b []byte, u uint64) []byte {
	if u < 0x80 {
		return append(b, byte(u))
	}
	var tmp [8]byte
	n := 0
	for x := u; x > 0; x >>= 8 {
		n++
	}
	for i := 0; i < n; i++ {
		tmp[i] = byte(u >> (8 * (n - 1 - i)))
	}
	return append(append(b, byte(-int8(n))), tmp[:n]...)
}

// An option missing from the bag costs its three warning lines on standard output, and the
// options that are there cost none. (The API URL points at a closed local port, so the call
// then fails without leaving the machine.)
func TestMissingOptionWarnsOnStdout(t *testing.T) {
	p := start(t)
	bag := defaultOptionBag(t, p)
	bag["vantro-api-url"] = "http://127.0.0.1:1/v1"
	bag["vantro-api-key"] = "k"
	delete(bag, "vantro-ssh-user")
	_ = p.SetConfigFromFlags(bag) // its error is the driver's business; the lines are ours
	want := []string{
		"Trying to access option vantro-ssh-user which does not exist",
		"THIS ***WILL*** CAUSE UNEXPECTED BEHAVIOR",
		"Type assertion did not go smoothly to string for key vantro-ssh-user",
	}
	deadline := time.Now().Add(20 * time.Second)
	var out []string
	for {
		out = p.Stdout()
		if strings.Contains(strings.Join(out, "\n"), strings.Join(want, "\n")) || time.Now().After(deadline) {
			break
		}
		time.Sleep(20 * time.Millisecond)
	}
	if !strings.Contains(strings.Join(out, "\n"), strings.Join(want, "\n")) {
		t.Fatalf("stdout lacks the three lines in order:\n%s", pluginpeer.Lines(out))
	}
	for _, line := range out {
		if strings.Contains(line, "which does not exist") && !strings.Contains(line, "vantro-ssh-user") {
			t.Errorf("warning for an option that was given: %q", line)
		}
	}
}

// Only the driver's own user and root may call it. A connection from anyone else is closed
// before a byte of it is read, and the driver names the peer's uid on standard error.
func TestOnlyItsOwnUserOrRootMayCall(t *testing.T) {
	bin := binary(t)
	if os.Geteuid() != 0 {
		t.Skip("acting as another user needs root")
	}
	nobody, err := user.Lookup("nobody")
	if err != nil {
		t.Skip("no user nobody")
	}
	setpriv, err := exec.LookPath("setpriv")
	if err != nil {
		t.Skip("no setpriv")
	}
	as := func(uid string, args ...string) []string {
		if uid == "0" {
			return args
		}
		return append([]string{setpriv, "--reuid=" + uid, "--regid=" + uid, "--clear-groups"}, args...)
	}
	for _, tc := range []struct {
		name, driver, caller string
		served               bool
	}{
		{"root's driver, nobody calls", "0", nobody.Uid, false},
		{"root's driver, root calls", "0", "0", true},
		{"nobody's driver, nobody calls", nobody.Uid, nobody.Uid, true},
		{"nobody's driver, root calls", nobody.Uid, "0", true},
	} {
		t.Run(tc.name, func(t *testing.T) {
			canRun := as(tc.driver, "test", "-x", bin)
			if err := exec.Command(canRun[0], canRun[1:]...).Run(); err != nil {
				t.Skipf("uid %s cannot run %s", tc.driver, bin)
			}
			launcher := filepath.Join(t.TempDir(), "driver")
			script := "#!/bin/sh\nexec " + strings.Join(as(tc.driver, bin), " ") + "\n"
			if err := os.WriteFile(launcher, []byte(script), 0o755); err != nil {
				t.Fatal(err)
			}
			p, err := pluginpeer.Launch(pluginpeer.Options{Binary: launcher})
			if err != nil {
				t.Fatalf("start: %v", err)
			}
			defer p.Kill()
			// The caller opens the endpoint from a shell of its user and prints what comes back.
			port := p.Addr[strings.LastIndex(p.Addr, ":")+1:]
			dial := "exec 3<>/dev/tcp/127.0.0.1/" + port +
				" && printf 'CONNECT /_goRPC_ HTTP/1.0\\n\\n' >&3 && head -c 34 <&3"
			out, _ := exec.Command("timeout", append([]string{"20"}, as(tc.caller, "bash", "-c", dial)...)...).Output()
			got := string(out)
			if tc.served && got != "HTTP/1.0 200 Connected to Go RPC\n\n" {
				t.Errorf("uid %s got %q, want the handshake", tc.caller, got)
			}
			if !tc.served {
				if got != "" {
					t.Errorf("uid %s got %q, want the connection closed unanswered", tc.caller, got)
				}
				want := "uid " + tc.caller
				deadline := time.Now().Add(20 * time.Second)
				for !strings.Contains(strings.Join(p.Stderr(), "\n"), want) && time.Now().Before(deadline) {
					time.Sleep(20 * time.Millisecond)
				}
				if !strings.Contains(strings.Join(p.Stderr(), "\n"), want) {
					t.Errorf("stderr does not name %s:\n%s", want, pluginpeer.Lines(p.Stderr()))
				}
			}
		})
	}
}

// While a call waits for the cloud (here an API that accepts and never answers), Heartbeat,
// GetVersion and Close on the same connection are answered, and Close then ends the process
// with status 0.
func TestCallsAnsweredWhileAnotherWaits(t *testing.T) {
	p := start(t)
	silent, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer silent.Close()
	reached := make(chan net.Conn, 8)
	go func() {
		for {
			c, err := silent.Accept()
			if err != nil {
				return
			}
			reached <- c
		}
	}()
	bag := defaultOptionBag(t, p)
	bag["vantro-api-url"] = "http://" + silent.Addr().String() + "/v1"
	bag["vantro-api-key"] = "k"
	bag["vantro-service-code"] = "compute"
	bag["vantro-environment-name"] = "env"
	bag["vantro-template"] = "a template name" // resolved through the API
	var opts rpcdriver.DriverOptions = &rpcdriver.RPCFlags{Values: bag}
	long := p.Client().Go(p.Service+".SetConfigFromFlags", &opts, &struct{}{}, nil)
	select {
	case c := <-reached:
		defer c.Close()
	case <-long.Done:
		t.Fatalf("SetConfigFromFlags ended before it reached the API: %v", long.Error)
	case <-time.After(20 * time.Second):
		t.Fatal("SetConfigFromFlags never reached the API")
	}
	if err := p.Do("Heartbeat"); err != nil {
		t.Errorf("Heartbeat: %v", err)
	}
	if v, err := p.Int("GetVersion"); err != nil || v != 1 {
		t.Errorf("GetVersion = %d, %v", v, err)
	}
	select {
	case <-long.Done:
		t.Fatalf("the waiting call ended: %v", long.Error)
	default:
	}
	if err := p.Do("Close"); err != nil {
		t.Errorf("Close = %v, want its reply", err)
	}
	if code, err := p.Wait(30 * time.Second); err != nil || code != 0 {
		t.Errorf("exit %d, %v; want 0", code, err)
	}
}
