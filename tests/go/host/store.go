// The host's machine store: one directory per machine below STORE/machines, holding the
// host's config.json (the driver's own record under "Driver") and the driver's key files.
package host

import (
	"encoding/json"
	"errors"
	"fmt"
	"os"
	"path/filepath"
	"regexp"
	"sort"
)

// configVersion is the version of the stored host format this tool writes.
const configVersion = 3

// validName is the host's rule for machine names; it also keeps a name from leaving the
// machines directory.
var validName = regexp.MustCompile(`^[a-zA-Z0-9][a-zA-Z0-9\-\.]*$`)

// ErrNotExist is the error of a lookup of a machine that the store does not hold.
var ErrNotExist = errors.New("host does not exist")

// notExist is the lookup error of a machine that is not stored; it is ErrNotExist.
type notExist string

func (n notExist) Error() string        { return fmt.Sprintf("Host does not exist: %q", string(n)) }
func (n notExist) Is(target error) bool { return target == ErrNotExist }

// SwarmOptions are the host's own swarm settings of a machine.
type SwarmOptions struct {
	IsSwarm   bool
	Master    bool
	Host      string
	Discovery string
}

// AuthOptions name where the host keeps a machine's files.
type AuthOptions struct {
	StorePath string
}

// HostOptions are the host's settings of a machine, apart from the driver's record.
type HostOptions struct {
	Driver       string
	SwarmOptions SwarmOptions
	AuthOptions  AuthOptions
}

// Machine is one stored machine: the host's wrapper, with the driver's record kept as the
// bytes the driver handed over (GetConfigRaw), never re-encoded by the host.
type Machine struct {
	ConfigVersion int
	Driver        json.RawMessage
	DriverName    string
	HostOptions   HostOptions
	Name          string
}

// BaseDriver is the host-defined head of every driver record; a new machine's driver gets
// it with only the name and the store path set.
type BaseDriver struct {
	IPAddress      string
	MachineName    string
	SSHUser        string
	SSHPort        int
	SSHKeyPath     string
	StorePath      string
	SwarmMaster    bool
	SwarmHost      string
	SwarmDiscovery string
}

// Store is a machine store rooted at Path.
type Store struct {
	Path string
}

// ValidateName refuses a machine name that the host does not accept.
func ValidateName(name string) error {
	if !validName.MatchString(name) {
		return fmt.Errorf("Invalid machine name: %q: names may contain letters, digits, hyphens and full stops, and begin with a letter or digit", name)
	}
	return nil
}

// MachinesDir is the directory that holds one directory per machine.
func (s *Store) MachinesDir() string { return filepath.Join(s.Path, "machines") }

// MachineDir is the directory of one machine.
func (s *Store) MachineDir(name string) string { return filepath.Join(s.MachinesDir(), name) }

func (s *Store) configPath(name string) string {
	return filepath.Join(s.MachineDir(name), "config.json")
}

// Exists tells whether the store holds the machine.
func (s *Store) Exists(name string) (bool, error) {
	if err := ValidateName(name); err != nil {
		return false, err
	}
	_, err := os.Stat(s.configPath(name))
	if err == nil {
		return true, nil
	}
	if errors.Is(err, os.ErrNotExist) {
		return false, nil
	}
	return false, err
}

// Load reads one machine.
func (s *Store) Load(name string) (*Machine, error) {
	if err := ValidateName(name); err != nil {
		return nil, err
	}
	data, err := os.ReadFile(s.configPath(name))
	if errors.Is(err, os.ErrNotExist) {
		return nil, notExist(name)
	}
	if err != nil {
		return nil, err
	}
	var m Machine
	if err := json.Unmarshal(data, &m); err != nil {
		return nil, fmt.Errorf("Error loading host %q: %v", name, err)
	}
	if m.Name != name {
		return nil, fmt.Errorf("Error loading host %q: the stored name is %q", name, m.Name)
	}
	return &m, nil
}

// Save writes one machine, creating its directory (owner-only, it holds the private key) when
// it is missing. The file is replaced whole so that a crash never leaves half a record.
func (s *Store) Save(m *Machine) error {
	if err := ValidateName(m.Name); err != nil {
		return err
	}
	if len(m.Driver) != 0 && !json.Valid(m.Driver) {
		return fmt.Errorf("Error saving host %q: the driver's record is not JSON", m.Name)
	}
	dir := s.MachineDir(m.Name)
	if err := os.MkdirAll(dir, 0o700); err != nil {
		return err
	}
	data, err := json.MarshalIndent(m, "", "    ")
	if err != nil {
		return err
	}
	tmp, err := os.CreateTemp(dir, ".config-*.json")
	if err != nil {
		return err
	}
	defer os.Remove(tmp.Name())
	if _, err := tmp.Write(append(data, '\n')); err != nil {
		tmp.Close()
		return err
	}
	if err := tmp.Close(); err != nil {
		return err
	}
	return os.Rename(tmp.Name(), s.configPath(m.Name))
}

// Remove deletes a machine's directory with everything in it.
func (s *Store) Remove(name string) error {
	if err := ValidateName(name); err != nil {
		return err
	}
	return os.RemoveAll(s.MachineDir(name))
}

// List gives the names of the stored machines in ascending order; directories without a
// config.json are not machines.
func (s *Store) List() ([]string, error) {
	entries, err := os.ReadDir(s.MachinesDir())
	if errors.Is(err, os.ErrNotExist) {
		return nil, nil
	}
	if err != nil {
		return nil, err
	}
	var names []string
	for _, e := range entries {
		if !e.IsDir() || ValidateName(e.Name()) != nil {
			continue
		}
		if ok, err := s.Exists(e.Name()); err == nil && ok {
			names = append(names, e.Name())
		}
	}
	sort.Strings(names)
	return names, nil
}
