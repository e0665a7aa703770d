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

	"vantro.test/mcnflag"
)

// flagLookupName is the machine name of the driver process that the host asks for the create
// flags before it can read the rest of the command line.
const flagLookupName = "flag-lookup"

// create makes a new machine the way the host does: one driver process only for the flags,
// then one that makes the machine (SetConfigRaw with the name and store path,
// SetConfigFromFlags, PreCreateCheck, Create), waits for it to run and asks for its SSH
// details. The record is stored before Create too (the driver writes its key files into the
// machine's directory), and after Create only when it succeeded, as Docker Machine stores it.
func (h *Host) create(args []string) error {
	h.init()
	driverName := driverNameOf(args)
	lookup, err := json.Marshal(BaseDriver{MachineName: flagLookupName})
	if err != nil {
		return err
	}
	s, err := h.load(driverName, flagLookupName, lookup)
	if err != nil {
		return err
	}
	_, flags, err := h.describe(s)
	if cerr := h.close(s); err == nil {
		err = cerr
	}
	if err != nil {
		return err
	}
	c, err := parseCreate(args, flags, h.Getenv, h.Stderr)
	if err != nil {
		return err
	}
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
	if s, err = h.load(driverName, c.name, base); err != nil {
		return err
	}
	err = h.createWith(s, driverName, args)
	if cerr := h.close(s); err == nil {
		err = cerr
	}
	return err
}

// describe asks a fresh driver what the host asks before it makes a machine with it.
func (h *Host) describe(s *session) (string, []mcnflag.Flag, error) {
	if _, err := s.p.String("GetMachineName"); err != nil {
		return "", nil, fmt.Errorf("Error asking the driver for the machine's name: %v", err)
	}
	name, err := s.p.String("DriverName")
	if err != nil {
		return "", nil, fmt.Errorf("Error asking the driver's name: %v", err)
	}
	flags, err := s.p.GetCreateFlags()
	if err != nil {
		return "", nil, fmt.Errorf("Error getting the driver's create flags: %v", err)
	}
	return name, flags, nil
}

func (h *Host) createWith(s *session, driverName string, args []string) error {
	name, flags, err := h.describe(s)
	if err != nil {
		return err
	}
	// The option bag is built from this process's own flags.
	c, err := parseCreate(args, flags, h.Getenv, h.Stderr)
	if err != nil {
		return err
	}
	if err := s.p.SetConfigFromFlags(c.options); err != nil {
		return fmt.Errorf("Error setting machine configuration from flags provided: %v", err)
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
		// As Docker Machine does: the record stays as it was saved before Create, so rm
		// starts from a record that names nothing Create made.
		return fmt.Errorf("Error creating machine: %v", err)
	}
	if err := h.save(s, m); err != nil {
		return err
	}
	// The host asks for the driver's name twice more on its way to provisioning.
	for i := 0; i < 2; i++ {
		if _, err := s.p.String("DriverName"); err != nil {
			return fmt.Errorf("Error asking the driver's name: %v", err)
		}
	}
	h.out.write("Waiting for machine to be running, this may take a few minutes...\n")
	if err := h.waitFor(s, Running); err != nil {
		return fmt.Errorf("Error waiting for the machine to be running: %v", err)
	}
	ssh, err := h.waitForSSH(s)
	if err != nil {
		return err
	}
	// The getters fill the record's defaults (SSH user, port and key path); keep them, as the
	// host stores the machine once provisioning is done.
	if err := h.save(s, m); err != nil {
		return err
	}
	h.out.printf("Machine %q is running.\n", c.name)
	h.out.printf("SSH: %s@%s:%d (key %s)\n", ssh.user, ssh.host, ssh.port, ssh.keyPath)
	h.out.printf("To see how to connect your Docker Client to the machine, run: vantro-host env %s\n", c.name)
	return nil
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
	s, err := h.load(m.DriverName, m.Name, m.Driver)
	if err != nil {
		r.errText = oneLine(err.Error())
		return r
	}
	h.lsAsk(s, &r)
	if err := h.close(s); err != nil && r.errText == "" {
		r.errText = oneLine(err.Error())
	}
	return r
}

// lsAsk fills a row as the host does: a URL given without error means that the machine runs,
// and only otherwise is the state asked for; "Host is not running" is no error to show.
func (h *Host) lsAsk(s *session, r *lsRow) {
	url, urlErr := s.p.String("GetURL")
	st, stErr := Running, error(nil)
	if urlErr != nil || url == "" {
		st, stErr = s.state()
	}
	r.url, r.state = url, st.String()
	if stErr != nil {
		r.state = Error.String()
	}
	switch {
	case urlErr != nil && urlErr.Error() != errHostNotRunning:
		r.errText = oneLine(urlErr.Error())
	case stErr != nil:
		r.errText = oneLine(stErr.Error())
	}
	if name, err := s.p.String("DriverName"); err == nil {
		r.driver = name
	}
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
