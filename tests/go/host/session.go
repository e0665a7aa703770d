// One driver process per command, as the host runs it: start the plugin, keep it alive with
// heartbeats, relay its log lines under the machine's name, and end it with Close.
package host

import (
	"encoding/json"
	"fmt"
	"os/exec"
	"sync"
	"time"

	"vantro.test/pluginpeer"
)

// session is one driver process serving one command.
type session struct {
	p *pluginpeer.Plugin

	mu      sync.Mutex
	machine string
}

// setMachine names the machine whose lines the driver writes from now on (create learns the
// name only after the driver has told it its flags).
func (s *session) setMachine(name string) {
	s.mu.Lock()
	s.machine = name
	s.mu.Unlock()
}

func (s *session) machineName() string {
	s.mu.Lock()
	defer s.mu.Unlock()
	return s.machine
}

// binary finds the driver executable: the configured one, else "docker-machine-driver-NAME" on
// PATH, as the host looks drivers up.
func (h *Host) binary(driverName string) (string, error) {
	if h.DriverBinary != "" {
		return h.DriverBinary, nil
	}
	plugin := "docker-machine-driver-" + driverName
	path, err := exec.LookPath(plugin)
	if err != nil {
		return "", fmt.Errorf("Driver %q not found. Do you have the plugin binary %q accessible in your PATH?", driverName, plugin)
	}
	return path, nil
}

// open starts the driver for one command. The driver's standard output lines are the user's
// to see, prefixed with the machine's name; its standard error (debug and error lines) shows
// only in debug mode.
func (h *Host) open(driverName, machine string) (*session, error) {
	if driverName == "" {
		return nil, fmt.Errorf("Error: no driver given; use -d vantro")
	}
	bin, err := h.binary(driverName)
	if err != nil {
		return nil, err
	}
	s := &session{machine: machine}
	p, err := pluginpeer.Start(pluginpeer.Options{
		Binary: bin,
		Env:    h.Env,
		Relay: func(stream, line string) {
			h.relay(s.machineName(), stream, line)
		},
	})
	if err != nil {
		if p != nil {
			for _, l := range p.Stderr() {
				h.relay(machine, "stderr", l)
			}
		}
		return nil, fmt.Errorf("Error starting the driver %q: %v", driverName, err)
	}
	s.p = p
	if h.OnDriverStart != nil {
		h.OnDriverStart(machine, p.PID())
	}
	p.StartHeartbeat(h.heartbeatInterval())
	return s, nil
}

// relay writes one driver line where the host writes it.
func (h *Host) relay(machine, stream, line string) {
	if h.OnDriverLine != nil {
		h.OnDriverLine(machine, stream, line)
	}
	text := fmt.Sprintf("(%s) %s\n", machine, line)
	if stream == "stdout" {
		h.out.write(text)
	} else if h.Debug {
		h.errOut.write(text)
	}
}

// load starts the driver for one machine and hands it its record, as the host opens every
// driver process: GetVersion (in open), SetConfigRaw, GetMachineName.
func (h *Host) load(driverName, machine string, record []byte) (*session, error) {
	s, err := h.open(driverName, machine)
	if err != nil {
		return nil, err
	}
	if err = s.p.SetConfigRaw(record); err != nil {
		err = fmt.Errorf("Error loading host %q: %v", machine, err)
	} else if _, err = s.p.String("GetMachineName"); err != nil {
		err = fmt.Errorf("Error asking the driver for the machine's name: %v", err)
	}
	if err != nil {
		h.close(s)
		return nil, err
	}
	return s, nil
}

// close ends the driver with Close, as the host does: a Close that gets no reply is only
// logged, and then the process is expected to leave as a plugin should.
func (h *Host) close(s *session) error {
	s.p.StopHeartbeat()
	h.debugf("Making call to close driver server")
	if err := s.p.Do("Close"); err != nil {
		h.debugf("Failed to make call to close driver server: %v", err)
	} else {
		h.debugf("Successfully made call to close driver server")
	}
	s.p.Client().Close()
	code, err := s.p.Wait(30 * time.Second)
	if err != nil {
		s.p.Kill()
		return fmt.Errorf("Error closing the driver: %v", err)
	}
	if code != 0 {
		return fmt.Errorf("Error closing the driver: it exited with status %d", code)
	}
	return nil
}

// record takes the driver's record back into the machine.
func (s *session) record(m *Machine) error {
	data, err := s.p.GetConfigRaw()
	if err != nil {
		return fmt.Errorf("Error reading the driver's record of %q: %v", m.Name, err)
	}
	if !json.Valid(data) {
		return fmt.Errorf("Error reading the driver's record of %q: it is not JSON", m.Name)
	}
	m.Driver = data
	return nil
}

// state asks the driver for the machine's state.
func (s *session) state() (State, error) {
	n, err := s.p.Int("GetState")
	return State(n), err
}
