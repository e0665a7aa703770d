package host

import (
	"bytes"
	"encoding/json"
	"fmt"
	"os"
	"path/filepath"
	"reflect"
	"regexp"
	"strings"
	"sync"
	"testing"
	"time"
)

func TestMain(m *testing.M) {
	if os.Getenv("HOST_FAKE_DRIVER") == "1" {
		os.Exit(runFakeDriver())
	}
	os.Exit(m.Run())
}

// fakeHost is a host over a fresh store whose driver is this test binary as the fake plugin.
type fakeHost struct {
	*Host
	stdout, stderr bytes.Buffer
	mu             sync.Mutex
	lines          []string
}

func newFakeHost(t *testing.T, env map[string]string, driverEnv ...string) *fakeHost {
	t.Helper()
	self, err := os.Executable()
	if err != nil {
		t.Fatal(err)
	}
	f := &fakeHost{}
	f.Host = &Host{
		Store:        Store{Path: t.TempDir()},
		DriverBinary: self,
		Env:          append([]string{"HOST_FAKE_DRIVER=1"}, driverEnv...),
		Getenv:       func(k string) string { return env[k] },
		Stdout:       &f.stdout,
		Stderr:       &f.stderr,
		OnDriverLine: func(machine, stream, line string) {
			f.mu.Lock()
			f.lines = append(f.lines, stream+" "+line)
			f.mu.Unlock()
		},
		StateInterval: 10 * time.Millisecond,
	}
	return f
}

// calls gives the methods the fake driver saw, in order, and forgets them.
func (f *fakeHost) calls() []string {
	f.mu.Lock()
	defer f.mu.Unlock()
	var calls []string
	for _, l := range f.lines {
		if m := strings.TrimPrefix(l, "stdout call "); m != l {
			calls = append(calls, m)
		}
	}
	f.lines = nil
	return calls
}

func (f *fakeHost) run(t *testing.T, args ...string) error {
	t.Helper()
	f.stdout.Reset()
	f.stderr.Reset()
	return f.Run(args)
}

func (f *fakeHost) storedDriver(t *testing.T, name string) fakeRecord {
	t.Helper()
	m, err := f.Store.Load(name)
	if err != nil {
		t.Fatal(err)
	}
	var rec fakeRecord
	if err := json.Unmarshal(m.Driver, &rec); err != nil {
		t.Fatalf("stored driver record %s: %v", m.Driver, err)
	}
	return rec
}

// opening is how the host opens every driver process.
func opening() []string { return []string{"GetVersion", "SetConfigRaw", "GetMachineName"} }

// sshGetters are what the host asks while it waits for SSH.
var sshGetters = []string{"GetSSHHostname", "GetSSHPort", "GetSSHKeyPath", "GetSSHUsername"}

// calls is a command's calls between the opening and Close.
func calls(between ...string) []string { return append(append(opening(), between...), "Close") }

func TestCreateCallsTheDriverInTheHostsOrder(t *testing.T) {
	f := newFakeHost(t, nil)
	if err := f.run(t, "create", "-d", "fake", "--fake-api-key", "K", "m1"); err != nil {
		t.Fatalf("create: %v\n%s", err, f.stderr.String())
	}
	want := append(append(opening(), "GetMachineName", "DriverName", "GetCreateFlags", "Close"), opening()...)
	want = append(want, "GetMachineName", "DriverName", "GetCreateFlags", "SetConfigFromFlags",
		"PreCreateCheck", "GetConfigRaw", "Create", "GetConfigRaw", "DriverName", "DriverName", "GetState")
	want = append(append(want, sshGetters...), "GetConfigRaw", "Close")
	if got := f.calls(); !reflect.DeepEqual(got, want) {
		t.Errorf("calls\n got %v\nwant %v", got, want)
	}
	m, err := f.Store.Load("m1")
	if err != nil {
		t.Fatal(err)
	}
	if m.DriverName != "fake" || m.Name != "m1" || m.ConfigVersion != configVersion {
		t.Errorf("stored machine %+v", m)
	}
	rec := f.storedDriver(t, "m1")
	if rec.MachineName != "m1" || rec.StorePath != f.Store.Path || rec.SSHPort != 22 {
		t.Errorf("driver record %+v: want the name, the store root and the port the getter filled", rec)
	}
	if !strings.Contains(f.stdout.String(), "(m1) call Create\n") {
		t.Errorf("driver lines are not relayed under the machine's name:\n%s", f.stdout.String())
	}
	if !strings.Contains(f.stdout.String(), "(flag-lookup) call GetCreateFlags\n") {
		t.Errorf("the flag lookup's lines are not relayed under its name:\n%s", f.stdout.String())
	}
	if !strings.Contains(f.stdout.String(), "SSH: core@192.0.2.7:22 (key "+f.Store.Path+"/machines/m1/id_rsa)\n") {
		t.Errorf("create output:\n%s", f.stdout.String())
	}
}

func TestCreateOptionBag(t *testing.T) {
	host := []string{"swarm-discovery=string:", "swarm-host=string:tcp://0.0.0.0:3376", "swarm-master=bool:false"}
	cases := []struct {
		name string
		args []string
		env  map[string]string
		want []string
	}{
		{"defaults", nil, nil, []string{"fake-api-key=string:", "fake-count=int:3",
			"fake-private=bool:false", "fake-tag=[]string:[a]", "fake-user=string:core"}},
		{"environment over default", nil,
			map[string]string{"FAKE_USER": "bob", "FAKE_PRIVATE": "true", "FAKE_COUNT": "7", "FAKE_TAG": "x,y"},
			[]string{"fake-api-key=string:", "fake-count=int:7", "fake-private=bool:true",
				"fake-tag=[]string:[x y]", "fake-user=string:bob"}},
		{"command line over environment",
			[]string{"--fake-user", "eve", "--fake-private=false", "--fake-count", "9", "--fake-tag", "p", "--fake-tag", "q"},
			map[string]string{"FAKE_USER": "bob", "FAKE_PRIVATE": "true", "FAKE_COUNT": "7", "FAKE_TAG": "x,y"},
			[]string{"fake-api-key=string:", "fake-count=int:9", "fake-private=bool:false",
				"fake-tag=[]string:[p q]", "fake-user=string:eve"}},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			f := newFakeHost(t, c.env)
			args := append(append([]string{"create", "-d", "fake"}, c.args...), "m1")
			if err := f.run(t, args...); err != nil {
				t.Fatalf("create: %v", err)
			}
			want := append(append([]string(nil), c.want...), host...)
			sortStrings(want)
			if got := f.storedDriver(t, "m1").Options; !reflect.DeepEqual(got, want) {
				t.Errorf("options\n got %v\nwant %v", got, want)
			}
		})
	}
	t.Run("swarm options", func(t *testing.T) {
		f := newFakeHost(t, nil)
		if err := f.run(t, "create", "-d", "fake", "--swarm-master", "--swarm-discovery", "token://abc",
			"--swarm-host", "tcp://0.0.0.0:3377", "m1"); err != nil {
			t.Fatalf("create: %v", err)
		}
		opts := strings.Join(f.storedDriver(t, "m1").Options, " ")
		for _, w := range []string{"swarm-master=bool:true", "swarm-discovery=string:token://abc", "swarm-host=string:tcp://0.0.0.0:3377"} {
			if !strings.Contains(opts, w) {
				t.Errorf("options %s lack %s", opts, w)
			}
		}
		m, _ := f.Store.Load("m1")
		if so := m.HostOptions.SwarmOptions; !so.Master || !so.IsSwarm || so.Discovery != "token://abc" {
			t.Errorf("host swarm options %+v", so)
		}
	})
}

func sortStrings(s []string) {
	for i := 1; i < len(s); i++ {
		for j := i; j > 0 && s[j] < s[j-1]; j-- {
			s[j], s[j-1] = s[j-1], s[j]
		}
	}
}

func TestCreateFailures(t *testing.T) {
	cases := []struct {
		name    string
		args    []string
		fail    string
		wantErr string
		stored  bool
	}{
		{"flags refused", []string{"m1"}, "SetConfigFromFlags",
			"Error setting machine configuration from flags provided: SetConfigFromFlags failed in the fake driver", false},
		{"pre-create check", []string{"m1"}, "PreCreateCheck",
			"Error with pre-create check: PreCreateCheck failed in the fake driver", false},
		{"create keeps the record", []string{"m1"}, "Create",
			"Error creating machine: Create failed in the fake driver", true},
		{"bad name", []string{"../m1"}, "", `Invalid machine name: "../m1"`, false},
		{"no name", nil, "", "create takes exactly one machine name", false},
		{"unknown flag", []string{"--fake-nope", "x", "m1"}, "", "flag provided but not defined: -fake-nope", false},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			f := newFakeHost(t, nil, "HOST_FAKE_FAIL="+c.fail)
			err := f.run(t, append([]string{"create", "-d", "fake"}, c.args...)...)
			if err == nil || !strings.Contains(err.Error(), c.wantErr) {
				t.Fatalf("error %v, want it to contain %q", err, c.wantErr)
			}
			if got := f.calls(); len(got) == 0 || got[len(got)-1] != "Close" {
				t.Errorf("the driver was not closed: calls %v", got)
			}
			if ok, _ := f.Store.Exists("m1"); ok != c.stored {
				t.Errorf("machine stored = %v, want %v", ok, c.stored)
			}
		})
	}
	t.Run("existing machine", func(t *testing.T) {
		f := newFakeHost(t, nil)
		if err := f.run(t, "create", "-d", "fake", "m1"); err != nil {
			t.Fatal(err)
		}
		err := f.run(t, "create", "-d", "fake", "m1")
		if err == nil || err.Error() != `Host already exists: "m1"` {
			t.Fatalf("second create: %v", err)
		}
	})
}

func TestLifecycleOnOneDriverProcessPerCommand(t *testing.T) {
	f := newFakeHost(t, nil)
	ssh := func(calls ...string) []string { return append(append(calls, sshGetters...), "GetConfigRaw") }
	steps := []struct {
		args  []string
		out   string // a regular expression
		calls []string
	}{
		{[]string{"create", "-d", "fake", "m1"}, "Machine \"m1\" is running.\n", nil},
		{[]string{"status", "m1"}, "Running\n", calls("GetState")},
		{[]string{"ip", "m1"}, "192.0.2.7\n", calls("GetIP", "GetConfigRaw")},
		{[]string{"url", "m1"}, "tcp://192.0.2.7:2376\n", calls("GetURL")},
		{[]string{"env", "m1"}, "export DOCKER_HOST=\"tcp://192.0.2.7:2376\"\n", calls("GetURL")},
		{[]string{"ls"}, `(?m)^m1 +fake +Running +tcp://192\.0\.2\.7:2376 *$`, calls("GetURL", "DriverName")},
		{[]string{"stop", "m1"}, "Machine \"m1\" was stopped.\n",
			calls("GetState", "Stop", "GetState", "GetConfigRaw")},
		{[]string{"ls"}, `(?m)^m1 +fake +Stopped *$`, calls("GetURL", "GetState", "DriverName")},
		{[]string{"start", "m1"}, "Machine \"m1\" was started.\n", calls(ssh("GetState", "Start", "GetState")...)},
		{[]string{"restart", "m1"}, "Machine \"m1\" was restarted.\n",
			calls(ssh("GetState", "GetState", "Restart", "GetState")...)},
		{[]string{"kill", "m1"}, "Machine \"m1\" was killed.\n",
			calls("GetState", "Kill", "GetState", "GetConfigRaw")},
		{[]string{"restart", "m1"}, "Machine \"m1\" was restarted.\n",
			calls(ssh("GetState", "GetState", "Start", "GetState", "GetSSHHostname", "GetSSHPort",
				"GetSSHKeyPath", "GetSSHUsername")...)},
		{[]string{"inspect", "m1"}, "\"Name\": \"m1\"", calls("GetConfigRaw")},
		{[]string{"rm", "-y", "m1"}, "Successfully removed m1\n", calls("Remove")},
	}
	for _, s := range steps {
		if err := f.run(t, s.args...); err != nil {
			t.Fatalf("%v: %v", s.args, err)
		}
		if !regexp.MustCompile(s.out).MatchString(f.stdout.String()) {
			t.Errorf("%v: output\n%s\nwant it to match %q", s.args, f.stdout.String(), s.out)
		}
		if calls := f.calls(); s.calls != nil && !reflect.DeepEqual(calls, s.calls) {
			t.Errorf("%v: calls\n got %v\nwant %v", s.args, calls, s.calls)
		}
	}
	if _, err := os.Stat(f.Store.MachineDir("m1")); !os.IsNotExist(err) {
		t.Errorf("rm left the machine's directory: %v", err)
	}
	if err := f.run(t, "rm", "m1"); err == nil || !strings.Contains(err.Error(), `Host does not exist: "m1"`) {
		t.Errorf("second rm: %v", err)
	}
}

// What the host does when the driver fails or the machine already is where a command leads:
// the error shown, and the calls made (ls shows "Host is not running" as no error).
func TestCommandsOnFailures(t *testing.T) {
	cases := []struct {
		name    string
		fail    string
		state   string // a power command run first, to put the machine in its state
		args    []string
		wantErr string
		wantOut string // a regular expression
		calls   []string
	}{
		{"start of a running machine", "", "", []string{"start", "m1"}, `Machine "m1" is already running.`, "",
			calls("GetState")},
		{"stop of a stopped machine", "", "stop", []string{"stop", "m1"}, `Machine "m1" is already stopped.`, "",
			calls("GetState")},
		{"url of a stopped machine", "", "stop", []string{"url", "m1"}, "Host is not running", "", calls("GetURL")},
		{"env of a stopped machine", "", "stop", []string{"env", "m1"}, "Host is not running", "", calls("GetURL")},
		{"ls when GetURL fails", "GetURL", "", []string{"ls"}, "",
			`(?m)^m1 +fake +Running +GetURL failed in the fake driver$`,
			calls("GetURL", "GetState", "DriverName")},
		{"ls when GetState fails too", "GetURL,GetState", "", []string{"ls"}, "",
			`(?m)^m1 +fake +Error +GetURL failed in the fake driver$`,
			calls("GetURL", "GetState", "DriverName")},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			f := newFakeHost(t, nil)
			if err := f.run(t, "create", "-d", "fake", "m1"); err != nil {
				t.Fatal(err)
			}
			if c.state != "" {
				if err := f.run(t, c.state, "m1"); err != nil {
					t.Fatal(err)
				}
			}
			f.calls()
			f.Env = append(f.Env, "HOST_FAKE_FAIL="+c.fail)
			err := f.run(t, c.args...)
			if got := fmt.Sprint(err); (c.wantErr == "") != (err == nil) || (err != nil && got != c.wantErr) {
				t.Errorf("error %v, want %q", err, c.wantErr)
			}
			if !regexp.MustCompile(c.wantOut).MatchString(f.stdout.String()) {
				t.Errorf("output\n%s\nwant it to match %q", f.stdout.String(), c.wantOut)
			}
			if got := f.calls(); !reflect.DeepEqual(got, c.calls) {
				t.Errorf("calls\n got %v\nwant %v", got, c.calls)
			}
		})
	}
}

// A Close that gets no reply is what the host logs, and nothing more: the command succeeds.
func TestCloseWithoutReplyIsLogged(t *testing.T) {
	f := newFakeHost(t, nil)
	if err := f.run(t, "create", "-d", "fake", "m1"); err != nil {
		t.Fatal(err)
	}
	for _, c := range []struct {
		exits  bool
		logged bool
	}{{false, false}, {true, true}} {
		f.Debug = true
		if c.exits {
			f.Env = append(f.Env, "HOST_FAKE_CLOSE_EXITS=1")
		}
		if err := f.run(t, "status", "m1"); err != nil {
			t.Fatalf("status: %v", err)
		}
		const line = "Failed to make call to close driver server: "
		if got := strings.Contains(f.stderr.String(), line); got != c.logged {
			t.Errorf("Close exits before its reply = %v: the host's log\n%s\nholds %q = %v", c.exits, f.stderr.String(), line, got)
		}
	}
}

func TestRmFailure(t *testing.T) {
	for _, force := range []bool{false, true} {
		f := newFakeHost(t, nil)
		if err := f.run(t, "create", "-d", "fake", "m1"); err != nil {
			t.Fatal(err)
		}
		f.Env = append(f.Env, "HOST_FAKE_FAIL=Remove")
		args := []string{"rm", "m1"}
		if force {
			args = []string{"rm", "-f", "m1"}
		}
		err := f.run(t, args...)
		ok, _ := f.Store.Exists("m1")
		switch {
		case !force && (err == nil || err.Error() != `Error removing host "m1": Remove failed in the fake driver` || !ok):
			t.Errorf("rm: error %v, machine kept %v; want the driver's error and the machine kept", err, ok)
		case force && (err != nil || ok || !strings.Contains(f.stderr.String(), "Remove failed in the fake driver")):
			t.Errorf("rm -f: error %v, machine kept %v, stderr %q; want the machine gone and the error shown", err, ok, f.stderr.String())
		}
	}
}

func TestStoreKeepsTheDriversBytes(t *testing.T) {
	s := Store{Path: t.TempDir()}
	record := `{"MachineName":"m1","ApiKey":"k","Zed":1,"Alpha":[1,2]}`
	if err := s.Save(&Machine{Name: "m1", DriverName: "vantro", Driver: json.RawMessage(record)}); err != nil {
		t.Fatal(err)
	}
	m, err := s.Load("m1")
	if err != nil {
		t.Fatal(err)
	}
	var compact bytes.Buffer
	json.Compact(&compact, m.Driver)
	if compact.String() != record {
		t.Errorf("driver record came back as %s, want %s (members in the driver's order)", compact.String(), record)
	}
	if st, err := os.Stat(s.MachineDir("m1")); err != nil || st.Mode().Perm() != 0o700 {
		t.Errorf("machine directory: %v, mode %v", err, st.Mode().Perm())
	}
	if err := s.Save(&Machine{Name: "m2", Driver: json.RawMessage(`{"a":`)}); err == nil {
		t.Error("a record that is not JSON was stored")
	}
	os.MkdirAll(filepath.Join(s.MachinesDir(), "not-a-machine"), 0o700)
	if names, err := s.List(); err != nil || !reflect.DeepEqual(names, []string{"m1"}) {
		t.Errorf("List = %v, %v", names, err)
	}
}

func TestValidateName(t *testing.T) {
	for _, c := range []struct {
		name string
		ok   bool
	}{
		{"m1", true}, {"web-1.prod", true}, {"M", true},
		{"", false}, {"-m", false}, {".m", false}, {"../m", false}, {"a/b", false}, {"a b", false},
	} {
		if err := ValidateName(c.name); (err == nil) != c.ok {
			t.Errorf("ValidateName(%q) = %v, want ok %v", c.name, err, c.ok)
		}
	}
}

func TestMaskSecrets(t *testing.T) {
	got, err := maskSecrets([]byte(`{"MachineName":"m1","ApiKey":"s3cr3t","SSHKeyPath":"/k/id_rsa","Token":"","Port":22}`))
	if err != nil {
		t.Fatal(err)
	}
	want := `{"MachineName":"m1","ApiKey":"****","SSHKeyPath":"/k/id_rsa","Token":"","Port":22}`
	if string(got) != want {
		t.Errorf("got %s\nwant %s", got, want)
	}
	if _, err := maskSecrets([]byte(`[1]`)); err == nil {
		t.Error("a record that is not an object was accepted")
	}
}

// The fake driver, like the real one, exits after 10 s without a heartbeat; a Create that
// takes 12 s succeeds only if the host keeps beating while it waits.
func TestHeartbeatsWhileACallRuns(t *testing.T) {
	t.Parallel()
	f := newFakeHost(t, nil, "HOST_FAKE_SLOW_CREATE=12s")
	f.HeartbeatInterval = time.Second
	if err := f.run(t, "create", "-d", "fake", "m1"); err != nil {
		t.Fatalf("create with a 12 s Create: %v", err)
	}
	if got := f.calls(); len(got) == 0 || got[len(got)-1] != "Close" {
		t.Errorf("calls %v: want the driver alive to the end", got)
	}
}
