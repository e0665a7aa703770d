// A driver plugin in Go for the host's own tests: the test binary runs itself as the plugin
// (HOST_FAKE_DRIVER=1), speaks net/rpc + gob as a driver does, and prints "call METHOD" for
// every call so that the host's relay shows the order of the calls.
package host

import (
	"encoding/json"
	"errors"
	"fmt"
	"net"
	"net/http"
	"net/rpc"
	"os"
	"sort"
	"strings"
	"sync"
	"time"

	"vantro.test/mcnflag"
	"vantro.test/rpcdriver"
)

// fakeRecord is the fake driver's stored form.
type fakeRecord struct {
	MachineName string
	StorePath   string
	SSHPort     int
	ApiKey      string
	Options     []string
	State       int
}

type fakeDriver struct {
	mu     sync.Mutex
	rec    fakeRecord
	closed chan struct{}
	beat   chan struct{}
}

// failures names methods that answer an error, from HOST_FAKE_FAIL (comma-separated).
func fakeFails(method string) bool {
	for _, m := range strings.Split(os.Getenv("HOST_FAKE_FAIL"), ",") {
		if m == method {
			return true
		}
	}
	return false
}

func (f *fakeDriver) call(method string) error {
	fmt.Printf("call %s\n", method)
	if fakeFails(method) {
		fmt.Fprintf(os.Stderr, "debug: %s fails\n", method)
		return fmt.Errorf("%s failed in the fake driver", method)
	}
	return nil
}

func (f *fakeDriver) GetVersion(_ struct{}, reply *int) error {
	*reply = 1
	return f.call("GetVersion")
}

func (f *fakeDriver) GetCreateFlags(_ struct{}, reply *[]mcnflag.Flag) error {
	*reply = []mcnflag.Flag{
		&mcnflag.StringFlag{Name: "fake-api-key", Usage: "key", EnvVar: "FAKE_API_KEY"},
		&mcnflag.StringFlag{Name: "fake-user", Usage: "user", EnvVar: "FAKE_USER", Value: "core"},
		&mcnflag.BoolFlag{Name: "fake-private", Usage: "private", EnvVar: "FAKE_PRIVATE"},
		&mcnflag.IntFlag{Name: "fake-count", Usage: "count", EnvVar: "FAKE_COUNT", Value: 3},
		&mcnflag.StringSliceFlag{Name: "fake-tag", Usage: "tags", EnvVar: "FAKE_TAG", Value: []string{"a"}},
	}
	return f.call("GetCreateFlags")
}

func (f *fakeDriver) SetConfigRaw(data []byte, _ *struct{}) error {
	f.mu.Lock()
	defer f.mu.Unlock()
	if err := json.Unmarshal(data, &f.rec); err != nil {
		return err
	}
	return f.call("SetConfigRaw")
}

func (f *fakeDriver) GetConfigRaw(_ struct{}, reply *[]byte) error {
	f.mu.Lock()
	defer f.mu.Unlock()
	data, err := json.Marshal(&f.rec)
	*reply = data
	if err != nil {
		return err
	}
	return f.call("GetConfigRaw")
}

// SetConfigFromFlags keeps every option as "name=value" (%v), sorted, so tests see the bag.
func (f *fakeDriver) SetConfigFromFlags(opts *rpcdriver.DriverOptions, _ *struct{}) error {
	flags, ok := (*opts).(*rpcdriver.RPCFlags)
	if !ok {
		return errors.New("the option bag is not *rpcdriver.RPCFlags")
	}
	f.mu.Lock()
	defer f.mu.Unlock()
	f.rec.Options = nil
	for k, v := range flags.Values {
		f.rec.Options = append(f.rec.Options, fmt.Sprintf("%s=%T:%v", k, v, v))
	}
	sort.Strings(f.rec.Options)
	f.rec.ApiKey = flags.String("fake-api-key")
	return f.call("SetConfigFromFlags")
}

func (f *fakeDriver) DriverName(_ struct{}, reply *string) error {
	*reply = "fake"
	return f.call("DriverName")
}

func (f *fakeDriver) text(method, value string, reply *string) error {
	*reply = value
	return f.call(method)
}

func (f *fakeDriver) GetIP(_ struct{}, r *string) error { return f.text("GetIP", "192.0.2.7", r) }
func (f *fakeDriver) GetMachineName(_ struct{}, r *string) error {
	return f.text("GetMachineName", f.rec.MachineName, r)
}

// GetURL answers as the host's own cloud drivers do: only a running machine has a URL.
func (f *fakeDriver) GetURL(_ struct{}, r *string) error {
	f.mu.Lock()
	running := f.rec.State == 1
	f.mu.Unlock()
	if err := f.text("GetURL", "tcp://192.0.2.7:2376", r); err != nil || running {
		return err
	}
	*r = ""
	return errors.New("Host is not running")
}
func (f *fakeDriver) GetSSHHostname(_ struct{}, r *string) error {
	return f.text("GetSSHHostname", "192.0.2.7", r)
}
func (f *fakeDriver) GetSSHUsername(_ struct{}, r *string) error {
	return f.text("GetSSHUsername", "core", r)
}
func (f *fakeDriver) GetSSHKeyPath(_ struct{}, r *string) error {
	return f.text("GetSSHKeyPath", f.rec.StorePath+"/machines/"+f.rec.MachineName+"/id_rsa", r)
}

func (f *fakeDriver) GetSSHPort(_ struct{}, reply *int) error {
	f.mu.Lock()
	f.rec.SSHPort = 22
	f.mu.Unlock()
	*reply = 22
	return f.call("GetSSHPort")
}

func (f *fakeDriver) GetState(_ struct{}, reply *int) error {
	f.mu.Lock()
	*reply = f.rec.State
	f.mu.Unlock()
	return f.call("GetState")
}

// setState is a power operation that takes the machine to state.
func (f *fakeDriver) setState(method string, state int) error {
	if err := f.call(method); err != nil {
		return err
	}
	f.mu.Lock()
	f.rec.State = state
	f.mu.Unlock()
	return nil
}

func (f *fakeDriver) PreCreateCheck(_ struct{}, _ *struct{}) error { return f.call("PreCreateCheck") }
func (f *fakeDriver) Create(_ struct{}, _ *struct{}) error {
	// HOST_FAKE_SLOW_CREATE holds Create for that long, as a cloud task would.
	if d, err := time.ParseDuration(os.Getenv("HOST_FAKE_SLOW_CREATE")); err == nil {
		time.Sleep(d)
	}
	return f.setState("Create", 1)
}
func (f *fakeDriver) Start(_ struct{}, _ *struct{}) error   { return f.setState("Start", 1) }
func (f *fakeDriver) Stop(_ struct{}, _ *struct{}) error    { return f.setState("Stop", 4) }
func (f *fakeDriver) Restart(_ struct{}, _ *struct{}) error { return f.setState("Restart", 1) }
func (f *fakeDriver) Kill(_ struct{}, _ *struct{}) error    { return f.setState("Kill", 4) }
func (f *fakeDriver) Remove(_ struct{}, _ *struct{}) error  { return f.call("Remove") }

func (f *fakeDriver) Heartbeat(_ struct{}, _ *struct{}) error {
	f.beat <- struct{}{}
	return nil
}

func (f *fakeDriver) Close(_ struct{}, _ *struct{}) error {
	fmt.Println("call Close")
	// HOST_FAKE_CLOSE_EXITS leaves before the reply is written.
	if os.Getenv("HOST_FAKE_CLOSE_EXITS") == "1" {
		os.Exit(0)
	}
	close(f.closed)
	return nil
}

// runFakeDriver serves like a plugin: the address line, then calls until Close, or exit 1
// after 10 s without a heartbeat.
func runFakeDriver() int {
	if os.Getenv("MACHINE_PLUGIN_TOKEN") != "42" {
		fmt.Fprintln(os.Stderr, "not started by a host")
		return 1
	}
	f := &fakeDriver{closed: make(chan struct{}), beat: make(chan struct{})}
	srv := rpc.NewServer()
	if err := srv.RegisterName("RPCServerDriver", f); err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	fmt.Println(l.Addr().String())
	// The host's one connection ends when it hangs up, after it has read Close's reply.
	hungUp := make(chan struct{}, 1)
	go http.Serve(l, http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		srv.ServeHTTP(w, r)
		select {
		case hungUp <- struct{}{}:
		default:
		}
	}))
	for {
		select {
		case <-f.closed:
			select {
			case <-hungUp:
			case <-time.After(10 * time.Second):
			}
			return 0
		case <-f.beat:
		case <-time.After(10 * time.Second):
			return 1
		}
	}
}
