// Package pluginpeer is the host's side of the driver plugin protocol: it starts the driver
// binary the way Docker Machine does, reads the address line, talks net/rpc + gob to it under
// the service name the host would pick, sends heartbeats and records the driver's output.
//
//	p, err := pluginpeer.Start(pluginpeer.Options{Binary: path})
//	defer p.Kill()
//	version, err := p.GetVersion()
//	...
//	code, err := p.Close()
package pluginpeer

import (
	"bufio"
	"errors"
	"fmt"
	"io"
	"net/rpc"
	"os"
	"os/exec"
	"strings"
	"sync"
	"time"

	"vantro.test/mcnflag"
	"vantro.test/rpcdriver"
)

// Service names, in the order the host tries them.
const (
	ServiceName    = "RPCServerDriver"
	OldServiceName = "RpcServerDriver"
)

// Options says how to start the driver.
type Options struct {
	// Binary is the driver executable.
	Binary string
	// Env is added to the current environment (after MACHINE_PLUGIN_TOKEN=42, so it may
	// override the token).
	Env []string
	// Args are passed to the binary after its name.
	Args []string
	// Relay, when set, is called with every output line of the driver after the address line:
	// stream is "stdout" or "stderr". The host logs them; tests usually leave it nil.
	Relay func(stream, line string)
	// AddressTimeout bounds the wait for the address line (default 10 s).
	AddressTimeout time.Duration
}

// Plugin is one running driver process with its RPC connection.
type Plugin struct {
	// Addr is the address line the driver printed.
	Addr string
	// Service is the service name chosen by GetVersion, as the host chooses it.
	Service string

	cmd    *exec.Cmd
	client *rpc.Client
	relay  func(stream, line string)

	mu     sync.Mutex
	stdout []string
	stderr []string

	outDone sync.WaitGroup
	exited  chan struct{}
	exitErr error

	hbMu   sync.Mutex
	hbStop chan struct{}
	hbDone chan struct{}
}

// Start runs the binary with MACHINE_PLUGIN_TOKEN=42, reads its address line, dials it with
// rpc.DialHTTP and picks the service name with GetVersion.
func Start(opts Options) (*Plugin, error) {
	p, err := Launch(opts)
	if err != nil {
		return nil, err
	}
	if p.client, err = rpc.DialHTTP("tcp", p.Addr); err != nil {
		p.Kill()
		return nil, fmt.Errorf("dial %s: %w", p.Addr, err)
	}
	if _, err := p.GetVersion(); err != nil {
		p.Kill()
		return nil, err
	}
	return p, nil
}

// Launch starts the process and reads its address line, without connecting. A process that
// ends before printing an address gives an error; its recorded output is still available.
func Launch(opts Options) (*Plugin, error) {
	if opts.AddressTimeout == 0 {
		opts.AddressTimeout = 10 * time.Second
	}
	cmd := exec.Command(opts.Binary, opts.Args...)
	cmd.Env = append(append(os.Environ(), "MACHINE_PLUGIN_TOKEN=42"), opts.Env...)
	stdout, err := cmd.StdoutPipe()
	if err != nil {
		return nil, err
	}
	stderr, err := cmd.StderrPipe()
	if err != nil {
		return nil, err
	}
	if err := cmd.Start(); err != nil {
		return nil, err
	}
	p := &Plugin{cmd: cmd, relay: opts.Relay, exited: make(chan struct{}), Service: ServiceName}
	first := make(chan string, 1)
	p.outDone.Add(2)
	go p.readLines("stdout", stdout, first)
	go p.readLines("stderr", stderr, nil)
	go func() {
		p.outDone.Wait()
		p.exitErr = cmd.Wait()
		close(p.exited)
	}()
	select {
	case line, ok := <-first:
		if !ok {
			<-p.exited
			return p, fmt.Errorf("driver printed no address line (%v)", p.exitErr)
		}
		p.Addr = line
		return p, nil
	case <-time.After(opts.AddressTimeout):
		p.Kill()
		return p, errors.New("timed out waiting for the driver's address line")
	}
}

// readLines records the lines of one stream; the first stdout line goes to first.
func (p *Plugin) readLines(stream string, r io.Reader, first chan<- string) {
	defer p.outDone.Done()
	sc := bufio.NewScanner(r)
	sc.Buffer(make([]byte, 64*1024), 16*1024*1024)
	for sc.Scan() {
		line := sc.Text()
		if first != nil {
			first <- line
			close(first)
			first = nil
			continue
		}
		p.mu.Lock()
		if stream == "stdout" {
			p.stdout = append(p.stdout, line)
		} else {
			p.stderr = append(p.stderr, line)
		}
		p.mu.Unlock()
		if p.relay != nil {
			p.relay(stream, line)
		}
	}
	if first != nil {
		close(first)
	}
}

// Stdout gives the standard-output lines after the address line, recorded so far.
func (p *Plugin) Stdout() []string {
	p.mu.Lock()
	defer p.mu.Unlock()
	return append([]string(nil), p.stdout...)
}

// Stderr gives the standard-error lines recorded so far.
func (p *Plugin) Stderr() []string {
	p.mu.Lock()
	defer p.mu.Unlock()
	return append([]string(nil), p.stderr...)
}

// Client is the connection's rpc client, for calls the helpers below do not cover.
func (p *Plugin) Client() *rpc.Client { return p.client }

// Call calls Service.method as the host does: nil-free arguments, an error reply as error.
func (p *Plugin) Call(method string, args, reply interface{}) error {
	return p.client.Call(p.Service+"."+method, args, reply)
}

// GetVersion asks "RPCServerDriver.GetVersion" and, when that fails, switches to the old
// service name for good, as the host does.
func (p *Plugin) GetVersion() (int, error) {
	var v int
	err := p.client.Call(ServiceName+".GetVersion", struct{}{}, &v)
	if err == nil {
		p.Service = ServiceName
		return v, nil
	}
	if err2 := p.client.Call(OldServiceName+".GetVersion", struct{}{}, &v); err2 != nil {
		return 0, fmt.Errorf("GetVersion: %v; %v", err, err2)
	}
	p.Service = OldServiceName
	return v, nil
}

// String asks one of the methods whose reply is a string (DriverName, GetURL, GetIP, ...).
func (p *Plugin) String(method string) (string, error) {
	var s string
	err := p.Call(method, struct{}{}, &s)
	return s, err
}

// Int asks one of the methods whose reply is an int (GetSSHPort, GetState, GetVersion).
func (p *Plugin) Int(method string) (int, error) {
	var n int
	err := p.Call(method, struct{}{}, &n)
	return n, err
}

// Do calls a method whose argument and reply are both empty (Create, Start, Heartbeat, ...).
func (p *Plugin) Do(method string) error {
	var reply struct{}
	return p.Call(method, struct{}{}, &reply)
}

// GetConfigRaw gives the driver's stored form.
func (p *Plugin) GetConfigRaw() ([]byte, error) {
	var data []byte
	err := p.Call("GetConfigRaw", struct{}{}, &data)
	return data, err
}

// SetConfigRaw hands the driver a stored form.
func (p *Plugin) SetConfigRaw(data []byte) error {
	var reply struct{}
	return p.Call("SetConfigRaw", data, &reply)
}

// GetCreateFlags gives the driver's flags, decoded into the host's flag types.
func (p *Plugin) GetCreateFlags() ([]mcnflag.Flag, error) {
	var flags []mcnflag.Flag
	err := p.Call("GetCreateFlags", struct{}{}, &flags)
	return flags, err
}

// DefaultOptionBag is the bag a host builds when the user gives no option: every declared flag
// at its default (false for a switch), and the host's own swarm options.
func DefaultOptionBag(flags []mcnflag.Flag) map[string]interface{} {
	bag := map[string]interface{}{"swarm-master": false, "swarm-host": "", "swarm-discovery": ""}
	for _, f := range flags {
		if d := f.Default(); d != nil {
			bag[f.String()] = d
		} else {
			bag[f.String()] = false
		}
	}
	return bag
}

// SetConfigFromFlags sends the option bag the way the host does: a pointer to an interface
// value holding *rpcdriver.RPCFlags.
func (p *Plugin) SetConfigFromFlags(values map[string]interface{}) error {
	var opts rpcdriver.DriverOptions = &rpcdriver.RPCFlags{Values: values}
	var reply struct{}
	return p.Call("SetConfigFromFlags", &opts, &reply)
}

// StartHeartbeat sends Heartbeat every interval until StopHeartbeat or Close. Errors are
// ignored, as the host ignores them.
func (p *Plugin) StartHeartbeat(interval time.Duration) {
	p.hbMu.Lock()
	defer p.hbMu.Unlock()
	if p.hbStop != nil {
		return
	}
	p.hbStop, p.hbDone = make(chan struct{}), make(chan struct{})
	go func(stop <-chan struct{}, done chan<- struct{}) {
		defer close(done)
		t := time.NewTicker(interval)
		defer t.Stop()
		for {
			select {
			case <-stop:
				return
			case <-t.C:
				_ = p.Do("Heartbeat")
			}
		}
	}(p.hbStop, p.hbDone)
}

// StopHeartbeat ends the heartbeat loop and waits for it.
func (p *Plugin) StopHeartbeat() {
	p.hbMu.Lock()
	defer p.hbMu.Unlock()
	if p.hbStop != nil {
		close(p.hbStop)
		<-p.hbDone
		p.hbStop, p.hbDone = nil, nil
	}
}

// Close ends the session as the host does: stop heartbeats, call Close (the driver may exit
// before it answers, so that call's error is ignored), close the connection and wait for the
// process. It gives the exit status.
func (p *Plugin) Close() (int, error) {
	p.StopHeartbeat()
	if p.client != nil {
		_ = p.Do("Close")
		p.client.Close()
	}
	return p.Wait(30 * time.Second)
}

// Wait waits up to timeout for the process to end and gives its exit status (-1 when it was
// ended by a signal).
func (p *Plugin) Wait(timeout time.Duration) (int, error) {
	select {
	case <-p.exited:
	case <-time.After(timeout):
		return -1, errors.New("driver still running")
	}
	return ExitCode(p.exitErr)
}

// PID is the driver's process id.
func (p *Plugin) PID() int { return p.cmd.Process.Pid }

// Exited is closed when the process has ended.
func (p *Plugin) Exited() <-chan struct{} { return p.exited }

// Kill ends the process at once (cleanup for tests that fail half-way); safe to call twice.
func (p *Plugin) Kill() {
	p.StopHeartbeat()
	if p.client != nil {
		p.client.Close()
	}
	select {
	case <-p.exited:
	default:
		_ = p.cmd.Process.Kill()
		<-p.exited
	}
}

// ExitCode turns an exec error into an exit status.
func ExitCode(err error) (int, error) {
	if err == nil {
		return 0, nil
	}
	var ee *exec.ExitError
	if errors.As(err, &ee) {
		return ee.ExitCode(), nil
	}
	return -1, err
}

// Lines joins recorded lines for test messages.
func Lines(lines []string) string { return strings.Join(lines, "\n") }
