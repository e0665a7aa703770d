// Package host is a small Docker Machine-like host: it drives a machine driver plugin through
// create, inspect, ip, url, status, start, stop, restart, kill, rm and ls, one driver process
// per command, and keeps the machines in a store directory as the host does.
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
  inspect NAME   ip NAME   url NAME   status NAME
  start NAME     stop NAME   restart NAME   kill NAME
  rm [-f] [-y] NAME...
  ls
`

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
		return h.withMachine(cmd, rest, func(s *session, m *Machine) error { return h.printString(s, "GetIP") })
	case "url":
		return h.withMachine(cmd, rest, func(s *session, m *Machine) error { return h.printString(s, "GetURL") })
	case "status":
		return h.withMachine(cmd, rest, h.status)
	case "start":
		return h.withMachine(cmd, rest, h.power("Start", "Starting", "started", Running))
	case "stop":
		return h.withMachine(cmd, rest, h.power("Stop", "Stopping", "stopped", Stopped))
	case "restart":
		return h.withMachine(cmd, rest, h.power("Restart", "Restarting", "restarted", Running))
	case "kill":
		return h.withMachine(cmd, rest, h.power("Kill", "Killing", "killed", Stopped))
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
	s, err := h.open(m.DriverName, m.Name)
	if err != nil {
		return err
	}
	err = s.restore(m)
	if err == nil {
		err = fn(s, m)
	}
	if cerr := s.close(); err == nil {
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

func (h *Host) status(s *session, m *Machine) error {
	st, err := s.state()
	if err != nil {
		return err
	}
	h.out.printf("%s\n", st)
	return nil
}

// power runs one of the power operations, stores the record, and waits for the state the
// operation leads to.
func (h *Host) power(method, doing, done string, want State) func(*session, *Machine) error {
	return func(s *session, m *Machine) error {
		h.out.printf("%s %q...\n", doing, m.Name)
		if err := s.p.Do(method); err != nil {
			return err
		}
		if err := h.save(s, m); err != nil {
			return err
		}
		if err := h.waitFor(s, want); err != nil {
			return err
		}
		h.out.printf("Machine %q was %s.\n", m.Name, done)
		return nil
	}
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
