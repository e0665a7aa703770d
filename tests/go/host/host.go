// Package host is a small Docker Machine-like host: it drives a machine driver plugin through
// create, inspect, ip, url, env, status, start, stop, restart, kill, rm and ls, one driver
// process per command, making the driver calls the host makes in the host's order, and keeps
// the machines in a store directory as the host does. It makes no SSH connection: where the
// host waits for SSH, it asks for the SSH details once and goes on.
package host

import (
	"errors"
	"fmt"
	"io"
	"os"
	"strings"
	"sync"
	"time"
)

// State is the host's machine state, as the driver sends it.
type State int

var stateTexts = []string{"", "Running", "Paused", "Saved", "Stopped", "Stopping", "Starting", "Error", "Timeout"}

// Running, Stopped and Error are the states the host waits for or reports specially.
const (
	Running State = 1
	Stopped State = 4
	Error   State = 7
)

func (s State) String() string {
	if s < 0 || int(s) >= len(stateTexts) {
		return ""
	}
	return stateTexts[s]
}

// Host runs host commands against a store.
type Host struct {
	// Store holds the machines.
	Store Store
	// DriverBinary is the driver executable; empty means "docker-machine-driver-NAME" on PATH.
	DriverBinary string
	// Env is added to each driver process's environment.
	Env []string
	// Getenv reads the environment variables of the driver's flags (default os.Getenv).
	Getenv func(string) string
	// Stdout and Stderr are what the user sees (default os.Stdout and os.Stderr).
	Stdout, Stderr io.Writer
	// Debug shows the driver's standard error lines too.
	Debug bool
	// OnDriverLine, when set, sees every line the driver writes (stream "stdout" or "stderr").
	OnDriverLine func(machine, stream, line string)
	// OnDriverStart, when set, is told the process ID of each driver process as it starts, so
	// that a test can signal it as a terminal's Ctrl-C signals the whole process group.
	OnDriverStart func(machine string, pid int)
	// HeartbeatInterval is the time between heartbeats (default 5 s, half the driver's limit).
	HeartbeatInterval time.Duration
	// StateInterval and StateTries bound the wait for a machine to reach a state after create,
	// start, stop, restart and kill (default 1 s and 120).
	StateInterval time.Duration
	StateTries    int
	// Waited adds up the time spent sleeping between state readings, so that a measurement
	// can tell the host's own polling apart from the work.
	Waited time.Duration

	once   sync.Once
	out    *lineWriter
	errOut *lineWriter
}

// lineWriter serialises whole writes from the relay goroutines and the command.
type lineWriter struct {
	mu sync.Mutex
	w  io.Writer
}

func (l *lineWriter) write(s string) {
	l.mu.Lock()
	defer l.mu.Unlock()
	io.WriteString(l.w, s)
}

func (l *lineWriter) printf(format string, args ...interface{}) {
	l.write(fmt.Sprintf(format, args...))
}

// debugf is the host's own debug log, shown on standard error in debug mode.
func (h *Host) debugf(format string, args ...interface{}) {
	if h.Debug {
		h.errOut.printf(format+"\n", args...)
	}
}

func (h *Host) init() {
	h.once.Do(func() {
		if h.Stdout == nil {
			h.Stdout = os.Stdout
		}
		if h.Stderr == nil {
			h.Stderr = os.Stderr
		}
		if h.Getenv == nil {
			h.Getenv = os.Getenv
		}
		h.out = &lineWriter{w: h.Stdout}
		h.errOut = &lineWriter{w: h.Stderr}
	})
}

func (h *Host) heartbeatInterval() time.Duration {
	if h.HeartbeatInterval > 0 {
		return h.HeartbeatInterval
	}
	return 5 * time.Second
}

// Usage lists the commands.
const Usage = `Usage: vantro-host [-s STORE] [-D] COMMAND [ARGS]

Commands:
  create -d DRIVER [driver flags] [--swarm-master] [--swarm-discovery X] [--swarm-host Y] NAME
  inspect NAME   ip NAME   url NAME   env NAME   status NAME
  start NAME     stop NAME   restart NAME   kill NAME
  rm [-f] [-y] NAME...
  ls
`

// errHostNotRunning is the text of the drivers' answer to GetURL for a machine that is not
// running; ls does not show it as an error.
const errHostNotRunning = "Host is not running"

// Run runs one command line (without the program name). The error is what the user sees.
func (h *Host) Run(args []string) error {
	h.init()
	if len(args) == 0 {
		return errors.New(strings.TrimRight(Usage, "\n"))
	}
	cmd, rest := args[0], args[1:]
	switch cmd {
	case "create":
		return h.create(rest)
	case "ls":
		return h.ls(rest)
	case "rm":
		return h.rm(rest)
	case "inspect":
		return h.withMachine(cmd, rest, h.inspect)
	case "ip":
		return h.withMachine(cmd, rest, h.ip)
	case "url":
		return h.withMachine(cmd, rest, func(s *session, m *Machine) error { return h.printString(s, "GetURL") })
	case "env":
		return h.withMachine(cmd, rest, h.env)
	case "status":
		return h.withMachine(cmd, rest, h.status)
	case "start":
		return h.withMachine(cmd, rest, h.saved(h.start))
	case "stop":
		return h.withMachine(cmd, rest, h.saved(h.stopping("Stop", "Stopping", "stopped")))
	case "restart":
		return h.withMachine(cmd, rest, h.saved(h.restart))
	case "kill":
		return h.withMachine(cmd, rest, h.saved(h.stopping("Kill", "Killing", "killed")))
	case "help", "-h", "--help":
		h.out.write(Usage)
		return nil
	}
	return fmt.Errorf("Error: unknown command %q\n%s", cmd, strings.TrimRight(Usage, "\n"))
}

// withMachine runs a command on one stored machine in a driver process of its own.
func (h *Host) withMachine(cmd string, args []string, fn func(*session, *Machine) error) error {
	if len(args) != 1 {
		return fmt.Errorf("Error: %s takes exactly one machine name", cmd)
	}
	m, err := h.Store.Load(args[0])
	if err != nil {
		return err
	}
	s, err := h.load(m.DriverName, m.Name, m.Driver)
	if err != nil {
		return err
	}
	err = fn(s, m)
	if cerr := h.close(s); err == nil {
		err = cerr
	}
	return err
}

func (h *Host) printString(s *session, method string) error {
	v, err := s.p.String(method)
	if err != nil {
		return err
	}
	h.out.printf("%s\n", v)
	return nil
}

func (h *Host) ip(s *session, m *Machine) error {
	if err := h.printString(s, "GetIP"); err != nil {
		return err
	}
	return h.save(s, m)
}

func (h *Host) status(s *session, m *Machine) error {
	st, err := s.state()
	if err != nil {
		return err
	}
	h.out.printf("%s\n", st)
	return nil
}

// env prints the shell lines that point a Docker client at the machine, as the host's env
// does; what it prints must evaluate in a shell, so nothing else may reach standard output.
func (h *Host) env(s *session, m *Machine) error {
	url, err := s.p.String("GetURL")
	if err != nil {
		return err
	}
	if url == "" {
		return fmt.Errorf("Error checking TLS connection: the machine %q has no Docker URL", m.Name)
	}
	certs := m.HostOptions.AuthOptions.StorePath
	if certs == "" {
		certs = h.Store.MachineDir(m.Name)
	}
	for _, kv := range [][2]string{
		{"DOCKER_TLS_VERIFY", "1"}, {"DOCKER_HOST", url}, {"DOCKER_CERT_PATH", certs}, {"DOCKER_MACHINE_NAME", m.Name},
	} {
		h.out.printf("export %s=\"%s\"\n", kv[0], kv[1])
	}
	h.out.printf("# Run this command to configure your shell: \n# eval $(vantro-host env %s)\n", m.Name)
	return nil
}

// saved stores the driver's record after a power command that succeeded.
func (h *Host) saved(fn func(*session, *Machine) error) func(*session, *Machine) error {
	return func(s *session, m *Machine) error {
		if err := fn(s, m); err != nil {
			return err
		}
		return h.save(s, m)
	}
}

// inState asks for the state and compares it; a failed reading counts as another state, as
// the host takes it.
func (h *Host) inState(s *session, want State) bool {
	st, err := s.state()
	if err != nil {
		h.debugf("Error getting machine state: %v", err)
		return false
	}
	return st == want
}

// runForState is the host's way with a power operation: a machine already in the state the
// operation leads to is an error and the driver is not asked; otherwise the operation runs
// and the host waits for the state.
func (h *Host) runForState(s *session, m *Machine, method string, want State) error {
	if h.inState(s, want) {
		return fmt.Errorf("Machine %q is already %s.", m.Name, strings.ToLower(want.String()))
	}
	if err := s.p.Do(method); err != nil {
		return err
	}
	return h.waitFor(s, want)
}

func (h *Host) stopping(method, doing, done string) func(*session, *Machine) error {
	return func(s *session, m *Machine) error {
		h.out.printf("%s %q...\n", doing, m.Name)
		if err := h.runForState(s, m, method, Stopped); err != nil {
			return err
		}
		h.out.printf("Machine %q was %s.\n", m.Name, done)
		return nil
	}
}

func (h *Host) start(s *session, m *Machine) error {
	h.out.printf("Starting %q...\n", m.Name)
	if err := h.runForState(s, m, "Start", Running); err != nil {
		return err
	}
	h.out.printf("Machine %q was started.\n", m.Name)
	_, err := h.waitForSSH(s)
	return err
}

// restart starts a stopped machine, restarts a running one and leaves one in any other state
// as it is; then it waits for SSH.
func (h *Host) restart(s *session, m *Machine) error {
	h.out.printf("Restarting %q...\n", m.Name)
	if h.inState(s, Stopped) {
		if err := h.start(s, m); err != nil {
			return err
		}
	} else if h.inState(s, Running) {
		if err := s.p.Do("Restart"); err != nil {
			return err
		}
		if err := h.waitFor(s, Running); err != nil {
			return err
		}
	}
	if _, err := h.waitForSSH(s); err != nil {
		return err
	}
	h.out.printf("Machine %q was restarted.\n", m.Name)
	return nil
}

// sshTarget is what the host asks for to reach a machine over SSH.
type sshTarget struct {
	host, keyPath, user string
	port                int
}

// waitForSSH asks for the SSH details in the host's order, once: this host makes no SSH
// connection, so the first answer ends the wait.
func (h *Host) waitForSSH(s *session) (sshTarget, error) {
	var t sshTarget
	var err error
	wrap := func(what string, err error) error {
		return fmt.Errorf("Error asking the machine's SSH %s: %v", what, err)
	}
	if t.host, err = s.p.String("GetSSHHostname"); err != nil {
		return t, wrap("host name", err)
	}
	if t.port, err = s.p.Int("GetSSHPort"); err != nil {
		return t, wrap("port", err)
	}
	if t.keyPath, err = s.p.String("GetSSHKeyPath"); err != nil {
		return t, wrap("key path", err)
	}
	if t.user, err = s.p.String("GetSSHUsername"); err != nil {
		return t, wrap("user", err)
	}
	return t, nil
}

// save takes the driver's record back and stores the machine.
func (h *Host) save(s *session, m *Machine) error {
	if err := s.record(m); err != nil {
		return err
	}
	return h.Store.Save(m)
}

// waitFor asks for the state until it is want; a failed reading ends the wait with its error.
func (h *Host) waitFor(s *session, want State) error {
	interval, tries := h.StateInterval, h.StateTries
	if interval <= 0 {
		interval = time.Second
	}
	if tries <= 0 {
		tries = 120
	}
	for i := 0; i < tries; i++ {
		st, err := s.state()
		if err != nil {
			return err
		}
		if st == want {
			return nil
		}
		if i+1 < tries {
			time.Sleep(interval)
			h.Waited += interval
		}
	}
	return fmt.Errorf("Maximum number of retries (%d) exceeded waiting for the machine to be %s", tries, want)
}
