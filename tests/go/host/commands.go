// The commands that need more than one driver call: create, ls, rm and inspect.
package host

import (
	"bytes"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"io"
	"strings"
	"text/tabwriter"
)

// create makes a new machine the way the host does: GetVersion (at start), GetCreateFlags,
// SetConfigRaw with the name and store path, SetConfigFromFlags, PreCreateCheck, Create, and
// then the record is stored and the machine's addresses are asked for. The record is stored
// before Create too (the driver writes its key files into the machine's directory) and after
// a failed Create (it names what was made, so that rm can clean up).
func (h *Host) create(args []string) error {
	h.init()
	driverName := driverNameOf(args)
	s, err := h.open(driverName, "")
	if err != nil {
		return err
	}
	err = h.createWith(s, driverName, args)
	if cerr := s.close(); err == nil {
		err = cerr
	}
	return err
}

func (h *Host) createWith(s *session, driverName string, args []string) error {
	flags, err := s.p.GetCreateFlags()
	if err != nil {
		return fmt.Errorf("Error getting the driver's create flags: %v", err)
	}
	c, err := parseCreate(args, flags, h.Getenv, h.Stderr)
	if err != nil {
		return err
	}
	s.setMachine(c.name)
	exists, err := h.Store.Exists(c.name)
	if err != nil {
		return err
	}
	if exists {
		return fmt.Errorf("Host already exists: %q", c.name)
	}
	base, err := json.Marshal(BaseDriver{MachineName: c.name, StorePath: h.Store.Path})
	if err != nil {
		return err
	}
	if err := s.p.SetConfigRaw(base); err != nil {
		return fmt.Errorf("Error setting the machine's name and store path: %v", err)
	}
	if err := s.p.SetConfigFromFlags(c.options); err != nil {
		return fmt.Errorf("Error setting machine configuration from flags provided: %v", err)
	}
	name, err := s.p.String("DriverName")
	if err != nil {
		return fmt.Errorf("Error asking the driver's name: %v", err)
	}
	m := &Machine{
		ConfigVersion: configVersion,
		DriverName:    name,
		Name:          c.name,
		HostOptions: HostOptions{
			Driver: driverName,
			SwarmOptions: SwarmOptions{
				IsSwarm: c.swarm, Master: c.swarmMaster, Host: c.swarmHost, Discovery: c.swarmDisc,
			},
			AuthOptions: AuthOptions{StorePath: h.Store.MachineDir(c.name)},
		},
	}

	h.out.write("Running pre-create checks...\n")
	if err := s.p.Do("PreCreateCheck"); err != nil {
		return fmt.Errorf("Error with pre-create check: %v", err)
	}
	if err := h.save(s, m); err != nil {
		return err
	}
	h.out.write("Creating machine...\n")
	if err := s.p.Do("Create"); err != nil {
		// The record names whatever was made before the failure; keep it for rm.
		if serr := h.save(s, m); serr != nil {
			return fmt.Errorf("Error creating machine: %v (and the record could not be stored: %v)", err, serr)
		}
		return fmt.Errorf("Error creating machine: %v", err)
	}
	if err := h.save(s, m); err != nil {
		return err
	}
	h.out.write("Waiting for machine to be running, this may take a few minutes...\n")
	if err := h.waitFor(s, Running); err != nil {
		return fmt.Errorf("Error waiting for the machine to be running: %v", err)
	}
	id, err := h.identity(s)
	if err != nil {
		return err
	}
	// The getters fill the record's defaults (SSH user, port and key path); keep them.
	if err := h.save(s, m); err != nil {
		return err
	}
	h.out.printf("Machine %q is running.\n", c.name)
	h.out.printf("SSH: %s@%s:%d (key %s)\n", id.sshUser, id.sshHost, id.sshPort, id.sshKey)
	h.out.printf("Docker URL: %s\n", id.url)
	return nil
}

// identity is what the host asks a created machine for, to provision it and to reach Docker.
type identity struct {
	ip, url, sshHost, sshUser, sshKey string
	sshPort                           int
}

func (h *Host) identity(s *session) (identity, error) {
	var id identity
	var err error
	for _, q := range []struct {
		method string
		into   *string
	}{
		{"GetSSHHostname", &id.sshHost}, {"GetSSHUsername", &id.sshUser},
		{"GetSSHKeyPath", &id.sshKey}, {"GetIP", &id.ip}, {"GetURL", &id.url},
	} {
		if *q.into, err = s.p.String(q.method); err != nil {
			return id, fmt.Errorf("Error asking the machine's %s: %v", strings.TrimPrefix(q.method, "Get"), err)
		}
	}
	if id.sshPort, err = s.p.Int("GetSSHPort"); err != nil {
		return id, fmt.Errorf("Error asking the machine's SSHPort: %v", err)
	}
	return id, nil
}

// lsRow is one line of ls.
type lsRow struct {
	name, driver, state, url, swarm, errText string
}

// ls lists every stored machine with its state and Docker URL, one driver process each.
// A machine that cannot be asked shows its error in the ERRORS column.
func (h *Host) ls(args []string) error {
	if len(args) != 0 {
		return errors.New("Error: ls takes no arguments")
	}
	names, err := h.Store.List()
	if err != nil {
		return err
	}
	tw := tabwriter.NewWriter(&lockedWriter{h.out}, 0, 8, 3, ' ', 0)
	fmt.Fprintln(tw, "NAME\tDRIVER\tSTATE\tURL\tSWARM\tERRORS")
	for _, name := range names {
		r := h.lsMachine(name)
		fmt.Fprintf(tw, "%s\t%s\t%s\t%s\t%s\t%s\n", r.name, r.driver, r.state, r.url, r.swarm, r.errText)
	}
	return tw.Flush()
}

func (h *Host) lsMachine(name string) lsRow {
	r := lsRow{name: name}
	m, err := h.Store.Load(name)
	if err != nil {
		r.errText = err.Error()
		return r
	}
	r.driver = m.DriverName
	if so := m.HostOptions.SwarmOptions; so.Master {
		r.swarm = name + " (master)"
	}
	s, err := h.open(m.DriverName, m.Name)
	if err != nil {
		r.errText = err.Error()
		return r
	}
	err = s.restore(m)
	if err == nil {
		var st State
		if st, err = s.state(); err == nil {
			r.state = st.String()
			if st == Running {
				r.url, err = s.p.String("GetURL")
			}
		} else {
			r.state = Error.String()
		}
	}
	if cerr := s.close(); err == nil {
		err = cerr
	}
	if err != nil {
		r.errText = oneLine(err.Error())
	}
	return r
}

// rm removes machines: the driver's Remove first, then the machine's directory. With -f the
// local files go even when the driver fails. -y is accepted for the host's habit of asking.
func (h *Host) rm(args []string) error {
	fs := flag.NewFlagSet("rm", flag.ContinueOnError)
	fs.SetOutput(h.Stderr)
	force := fs.Bool("f", false, "remove the local machine even when the driver fails")
	fs.Bool("y", false, "do not ask for confirmation")
	if err := fs.Parse(args); err != nil {
		return err
	}
	if fs.NArg() == 0 {
		return errors.New("Error: rm takes at least one machine name")
	}
	var failed []string
	for _, name := range fs.Args() {
		h.out.printf("About to remove %s\n", name)
		if err := h.rmOne(name, *force); err != nil {
			failed = append(failed, fmt.Sprintf("Error removing host %q: %v", name, err))
			continue
		}
		h.out.printf("Successfully removed %s\n", name)
	}
	if len(failed) != 0 {
		return errors.New(strings.Join(failed, "\n"))
	}
	return nil
}

func (h *Host) rmOne(name string, force bool) error {
	err := h.withMachine("rm", []string{name}, func(s *session, m *Machine) error {
		return s.p.Do("Remove")
	})
	if err != nil {
		if !force || errors.Is(err, ErrNotExist) {
			return err
		}
		h.errOut.printf("Error removing host %q: %v\nRemoving the local machine anyway (-f)\n", name, err)
	}
	return h.Store.Remove(name)
}

// inspect shows the stored machine with the driver's current record. Secrets in the record
// are shown masked: the screen is not the place for an API key.
func (h *Host) inspect(s *session, m *Machine) error {
	data, err := s.p.GetConfigRaw()
	if err != nil {
		return err
	}
	shown := *m
	if shown.Driver, err = maskSecrets(data); err != nil {
		return fmt.Errorf("Error reading the driver's record of %q: %v", m.Name, err)
	}
	out, err := json.MarshalIndent(&shown, "", "    ")
	if err != nil {
		return err
	}
	h.out.printf("%s\n", out)
	return nil
}

// maskSecrets replaces non-empty text members whose names mark them as secrets with "****",
// keeping the members' order.
func maskSecrets(record []byte) (json.RawMessage, error) {
	dec := json.NewDecoder(bytes.NewReader(record))
	if tok, err := dec.Token(); err != nil || tok != json.Delim('{') {
		return nil, errors.New("the record is not a JSON object")
	}
	var b bytes.Buffer
	b.WriteByte('{')
	for first := true; dec.More(); first = false {
		tok, err := dec.Token()
		if err != nil {
			return nil, err
		}
		key, _ := tok.(string)
		var raw json.RawMessage
		if err := dec.Decode(&raw); err != nil {
			return nil, err
		}
		var text string
		if isSecret(key) && json.Unmarshal(raw, &text) == nil && text != "" {
			raw = json.RawMessage(`"****"`)
		}
		if !first {
			b.WriteByte(',')
		}
		k, _ := json.Marshal(key)
		b.Write(k)
		b.WriteByte(':')
		b.Write(raw)
	}
	b.WriteByte('}')
	return b.Bytes(), nil
}

func isSecret(key string) bool {
	k := strings.ToLower(key)
	for _, s := range []string{"apikey", "password", "secret", "token"} {
		if strings.Contains(k, s) {
			return true
		}
	}
	return false
}

// lockedWriter lets a tabwriter write through the host's serialised output.
type lockedWriter struct{ l *lineWriter }

func (w *lockedWriter) Write(p []byte) (int, error) {
	w.l.write(string(p))
	return len(p), nil
}

var _ io.Writer = (*lockedWriter)(nil)

func oneLine(s string) string { return strings.ReplaceAll(s, "\n", " ") }
