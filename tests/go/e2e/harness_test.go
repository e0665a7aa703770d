// The end-to-end harness: a vantro API simulator in-process, the host CLI driving the real
// driver binary (VANTRO_DRIVER_BINARY) against it, and a record of every line the user saw
// and the driver wrote, checked for the API key when the test ends.
package e2e

import (
	"bytes"
	"encoding/json"
	"fmt"
	"io/fs"
	"os"
	"path/filepath"
	"regexp"
	"strings"
	"sync"
	"testing"
	"time"

	"vantro.test/host"
	"vantro.test/simulator"
)

// apiKey is distinctive so that any leak of it into a line is found by a plain search.
const apiKey = "e2e-Key-4d1f9a7c-SECRET"

// world is one simulator and one machine store, shared by the host commands of a test.
type world struct {
	t     *testing.T
	sim   *simulator.Server
	store string
	bin   string
	env   map[string]string
	// stateTries bounds the host's wait for a state (0: the host's default).
	stateTries int
	// onDriverStart, when set, is told each driver process's ID.
	onDriverStart func(machine string, pid int)
	// heartbeat is the host's heartbeat interval (0: the host's default).
	heartbeat time.Duration

	mu   sync.Mutex
	seen []string // every line shown to the user or written by the driver
}

// newWorld starts a simulator with cfg (its key is apiKey) and a fresh store.
func newWorld(t *testing.T, cfg simulator.Config) *world {
	t.Helper()
	bin := os.Getenv("VANTRO_DRIVER_BINARY")
	if bin == "" {
		t.Skip("VANTRO_DRIVER_BINARY is not set; the end-to-end tests need the built driver")
	}
	cfg.APIKey = apiKey
	sim, err := simulator.Start(cfg)
	if err != nil {
		t.Fatalf("simulator: %v", err)
	}
	t.Cleanup(func() { sim.Close() })
	w := &world{t: t, sim: sim, store: t.TempDir(), bin: bin, env: map[string]string{}}
	t.Cleanup(w.checkKeyAbsent)
	return w
}

// result is what one host command left: what the user saw, the error it ended with, and the
// driver's own lines ("stdout: ..." and "stderr: ...").
type result struct {
	args   []string
	stdout string
	stderr string
	err    error
	driver []string
}

// String shows the command for a failure message, with the key given on its command line
// masked; the lines themselves are checked for the key separately.
func (r result) String() string {
	args := strings.ReplaceAll(strings.Join(r.args, " "), apiKey, "****")
	return fmt.Sprintf("$ vantro-host %s\n--- stdout\n%s--- stderr\n%s--- error: %v", args, r.stdout, r.stderr, r.err)
}

// relayed matches a driver line as the host relays it to the user.
var relayed = regexp.MustCompile(`^\([^ )]+\) `)

// answer is what the host itself printed, without the driver's relayed lines.
func (r result) answer() string {
	var b strings.Builder
	for _, l := range strings.SplitAfter(r.stdout, "\n") {
		if l != "" && !relayed.MatchString(l) {
			b.WriteString(l)
		}
	}
	return b.String()
}

// driverSaid tells whether the driver wrote a line containing text.
func (r result) driverSaid(text string) bool {
	for _, l := range r.driver {
		if strings.Contains(l, text) {
			return true
		}
	}
	return false
}

// host gives a host over the world's store; its driver trusts the simulator's CA.
func (w *world) host(stdout, stderr *bytes.Buffer, lines *[]string, mu *sync.Mutex) *host.Host {
	return &host.Host{
		Store:        host.Store{Path: w.store},
		DriverBinary: w.bin,
		Env:          []string{"SSL_CERT_FILE=" + w.sim.CAFile()},
		Getenv:       func(k string) string { return w.env[k] },
		Stdout:       stdout,
		Stderr:       stderr,
		Debug:        true,
		OnDriverLine: func(_, stream, line string) {
			mu.Lock()
			*lines = append(*lines, stream+": "+line)
			mu.Unlock()
		},
		StateInterval:     100 * time.Millisecond,
		StateTries:        w.stateTries,
		OnDriverStart:     w.onDriverStart,
		HeartbeatInterval: w.heartbeat,
	}
}

// run runs one host command.
func (w *world) run(args ...string) result {
	w.t.Helper()
	var stdout, stderr bytes.Buffer
	var lines []string
	var mu sync.Mutex
	err := w.host(&stdout, &stderr, &lines, &mu).Run(args)
	r := result{args: args, stdout: stdout.String(), stderr: stderr.String(), err: err, driver: lines}
	w.mu.Lock()
	w.seen = append(w.seen, strings.Split(r.stdout, "\n")...)
	w.seen = append(w.seen, strings.Split(r.stderr, "\n")...)
	w.seen = append(w.seen, lines...)
	if err != nil {
		w.seen = append(w.seen, strings.Split(err.Error(), "\n")...)
	}
	w.mu.Unlock()
	return r
}

// mustRun runs a command that has to succeed.
func (w *world) mustRun(args ...string) result {
	w.t.Helper()
	r := w.run(args...)
	if r.err != nil {
		w.t.Fatalf("command failed:\n%v", r)
	}
	return r
}

// createArgs are the options of a machine on the simulator's default catalog.
func (w *world) createArgs(name string, extra ...string) []string {
	return w.sim.CreateArgs(apiKey, name, extra...)
}

func (w *world) create(name string, extra ...string) result {
	w.t.Helper()
	return w.run(w.createArgs(name, extra...)...)
}

// record is the driver's part of a stored machine.
type record struct {
	MachineName, SSHUser, SSHKeyPath, StorePath  string
	SSHPort                                      int
	SwarmMaster                                  bool
	SwarmHost, SwarmDiscovery                    string
	Id, ApiUrl, ApiKey, ServiceCode              string
	UsePrivateIp                                 bool
	PublicIp, PublicIpId, PrivateIp, PrivateIpId string
	TemplateId, ComputeOfferingId, NetworkId     string
	VpcId, AdditionalDiskOfferingId              string
	AdditionalDiskSizeGb, AdditionalDiskIops     string
	AdditionalVolumeId, CpuCount, MemoryInMb     string
	RootDiskSizeInGb                             string
	UserDataFile, OwnSshKeyPath                  string
	OpenPorts                                    []string
}

func (w *world) record(name string) record {
	w.t.Helper()
	m, err := (&host.Store{Path: w.store}).Load(name)
	if err != nil {
		w.t.Fatalf("stored machine %s: %v", name, err)
	}
	var r record
	if err := json.Unmarshal(m.Driver, &r); err != nil {
		w.t.Fatalf("driver record of %s: %v\n%s", name, err, m.Driver)
	}
	return r
}

// stored tells whether the store holds the machine.
func (w *world) stored(name string) bool {
	ok, _ := (&host.Store{Path: w.store}).Exists(name)
	return ok
}

// requests gives the logged API requests as "METHOD TARGET" with the body after a blank.
func (w *world) requests() []string {
	var out []string
	for _, r := range w.sim.Requests() {
		line := r.Method + " " + r.Target
		if r.Body != "" {
			line += " " + r.Body
		}
		out = append(out, line)
	}
	return out
}

// requestsTo gives the logged requests with this method whose target holds path.
func (w *world) requestsTo(method, path string) []simulator.Request {
	var out []simulator.Request
	for _, r := range w.sim.Requests() {
		if r.Method == method && strings.Contains(r.Target, path) {
			out = append(out, r)
		}
	}
	return out
}

// entityPath is the target prefix of an entity type in the simulator's scope.
func (w *world) entityPath(kind string) string {
	return "/services/" + w.sim.ServiceCode() + "/" + w.sim.Environment() + "/" + kind
}

// checkKeyAbsent fails the test when the API key shows in any line of any command, in a
// request's target or body, or in any stored file but the host's record of a machine.
func (w *world) checkKeyAbsent() {
	w.mu.Lock()
	defer w.mu.Unlock()
	for _, l := range w.seen {
		if strings.Contains(l, apiKey) {
			w.t.Errorf("the API key shows in the line %q", l)
		}
	}
	// The key travels only in its header, never in a request target or body.
	for _, r := range w.sim.Requests() {
		if strings.Contains(r.Target, apiKey) || strings.Contains(r.Body, apiKey) {
			w.t.Errorf("the API key is in the request %s %s", r.Method, strings.ReplaceAll(r.Target, apiKey, "****"))
		}
	}
	filepath.WalkDir(w.store, func(path string, d fs.DirEntry, err error) error {
		if err != nil || d.IsDir() || d.Name() == "config.json" {
			return nil
		}
		if data, err := os.ReadFile(path); err == nil && bytes.Contains(data, []byte(apiKey)) {
			w.t.Errorf("the API key is in the file %s", path)
		}
		return nil
	})
}

// str reads a text member of a simulator record.
func str(e simulator.Entity, key string) string {
	s, _ := e[key].(string)
	return s
}
