// The README's Use section, run as written: every "$ " command in it against the API simulator,
// docker-machine as the test host and vantro as the built tool (VANTRO_DRIVER_BINARY,
// VANTRO_CLI_BINARY); the output it shows under a vantro command is what the tool prints. The
// options of its autoscaler example are options the driver declares.
package readme

import (
	"bytes"
	"errors"
	"os"
	"os/exec"
	"path/filepath"
	"regexp"
	"strings"
	"testing"
	"time"

	"vantro.test/host"
	"vantro.test/simulator"
)

const apiKey = "readme-Key-5e3b90d2-SECRET"

// step is one "$ " line of the section and the output shown under it.
type step struct {
	line   string
	output []string
}

// useSection gives the steps and the whole text of the README's "## Use" section.
func useSection(t *testing.T) ([]step, string) {
	t.Helper()
	data, err := os.ReadFile(filepath.Join("..", "..", "..", "README.md"))
	if err != nil {
		t.Fatal(err)
	}
	_, rest, ok := strings.Cut(string(data), "\n## Use\n")
	if !ok {
		t.Fatal("the README has no Use section")
	}
	section, _, _ := strings.Cut(rest, "\n## ")
	var steps []step
	inOutput := false
	for _, line := range strings.Split(section, "\n") {
		isCode := strings.HasPrefix(line, "    ")
		code := strings.TrimPrefix(line, "    ")
		switch {
		case isCode && strings.HasPrefix(code, "$ "):
			steps = append(steps, step{line: strings.TrimPrefix(code, "$ ")})
			inOutput = true
		case isCode && inOutput:
			steps[len(steps)-1].output = append(steps[len(steps)-1].output, code)
		default:
			inOutput = false
		}
	}
	return steps, section
}

// words splits a command line as the shell does for the plain forms the README uses: blanks
// between words, double or single quotes around a word with blanks.
func words(line string) []string {
	var out []string
	var cur strings.Builder
	var quote rune
	inWord := false
	for _, r := range line {
		switch {
		case quote != 0 && r == quote:
			quote = 0
		case quote != 0:
			cur.WriteRune(r)
		case r == '"' || r == '\'':
			quote, inWord = r, true
		case r == ' ' || r == '\t':
			if inWord {
				out = append(out, cur.String())
				cur.Reset()
				inWord = false
			}
		default:
			cur.WriteRune(r)
			inWord = true
		}
	}
	if inWord {
		out = append(out, cur.String())
	}
	return out
}

type session struct {
	t       *testing.T
	sim     *simulator.Server
	store   string
	driver  string
	tool    string
	env     map[string]string // what the README's exports set, with the simulator's values
	outputs []string          // everything printed, checked for the key at the end
}

// The simulator's values for the variables the README exports.
func (s *session) export(assignments []string) {
	values := map[string]string{
		"VANTRO_API_URL":          s.sim.URL(),
		"VANTRO_API_KEY":          apiKey,
		"VANTRO_SERVICE_CODE":     s.sim.ServiceCode(),
		"VANTRO_ENVIRONMENT_NAME": s.sim.Environment(),
		"SSL_CERT_FILE":           s.sim.CAFile(),
	}
	for _, a := range assignments {
		name, _, _ := strings.Cut(a, "=")
		v, ok := values[name]
		if !ok {
			s.t.Errorf("export of %s: not a variable this test knows a value of", name)
		}
		s.env[name] = v
	}
}

// reset leaves only what points both programs at the simulator, which the README's reader does
// not set (their default URL is the real API, their CA the system's).
func (s *session) reset() {
	s.env = map[string]string{"VANTRO_API_URL": s.sim.URL(), "SSL_CERT_FILE": s.sim.CAFile()}
}

func (s *session) environ() []string {
	out := []string{"PATH=" + os.Getenv("PATH")}
	for k, v := range s.env {
		out = append(out, k+"="+v)
	}
	return out
}

func (s *session) runTool(args []string) (string, error) {
	cmd := exec.Command(s.tool, args...)
	cmd.Env = s.environ()
	var stdout, stderr bytes.Buffer
	cmd.Stdout, cmd.Stderr = &stdout, &stderr
	err := cmd.Run()
	s.outputs = append(s.outputs, stdout.String(), stderr.String())
	if err != nil {
		return "", errors.New(err.Error() + ": " + stderr.String())
	}
	return stdout.String(), nil
}

func (s *session) runHost(args []string) (string, error) {
	var stdout, stderr bytes.Buffer
	h := &host.Host{Store: host.Store{Path: s.store}, DriverBinary: s.driver, Env: s.environ(),
		Getenv: func(k string) string { return s.env[k] }, Stdout: &stdout, Stderr: &stderr,
		StateInterval: 50 * time.Millisecond}
	for len(args) > 0 && (args[0] == "--debug" || args[0] == "-D") {
		h.Debug, args = true, args[1:]
	}
	err := h.Run(args)
	s.outputs = append(s.outputs, stdout.String(), stderr.String())
	if err != nil {
		s.outputs = append(s.outputs, err.Error())
		return "", errors.New(err.Error() + ": " + stderr.String())
	}
	return stdout.String(), nil
}

var evalEnv = regexp.MustCompile(`^eval \$\(docker-machine (env \S+)\)$`)

// do runs one step and compares the output the README shows, if any.
func (s *session) do(st step) {
	w := words(st.line)
	var out string
	var err error
	switch {
	case evalEnv.MatchString(st.line):
		out, err = s.runHost(words(evalEnv.FindStringSubmatch(st.line)[1]))
		if err == nil && !strings.Contains(out, "export DOCKER_HOST=") {
			s.t.Errorf("%s: no DOCKER_HOST in\n%s", st.line, out)
		}
	case w[0] == "export":
		s.export(w[1:])
	case w[0] == "vantro":
		out, err = s.runTool(w[1:])
	case w[0] == "docker-machine":
		out, err = s.runHost(w[1:])
	default:
		s.t.Errorf("%q: not a command of the test host or of vantro", st.line)
		return
	}
	if err != nil {
		s.t.Errorf("%s: %v", st.line, err)
		return
	}
	if len(st.output) > 0 {
		if want := strings.Join(st.output, "\n") + "\n"; out != want {
			s.t.Errorf("%s printed\n%s\nthe README shows\n%s", st.line, out, want)
		}
	}
}

func TestUseSection(t *testing.T) {
	driver, tool := os.Getenv("VANTRO_DRIVER_BINARY"), os.Getenv("VANTRO_CLI_BINARY")
	if driver == "" || tool == "" {
		t.Skip("VANTRO_DRIVER_BINARY or VANTRO_CLI_BINARY is not set")
	}
	sim, err := simulator.Start(simulator.Config{APIKey: apiKey})
	if err != nil {
		t.Fatal(err)
	}
	defer sim.Close()
	s := &session{t: t, sim: sim, store: t.TempDir(), driver: driver, tool: tool}
	s.reset()
	steps, section := useSection(t)
	if len(steps) < 8 {
		t.Fatalf("the Use section has %d commands", len(steps))
	}
	for _, st := range steps {
		s.do(st)
	}
	if ok, _ := (&host.Store{Path: s.store}).Exists("first"); ok {
		t.Error("the machine the section creates is still stored after its rm")
	}

	// The autoscaler's options are the driver's. (The test host shows a flag's variable as its
	// default: the account stays out of this one.)
	s.reset()
	help, _ := s.runHost([]string{"create", "-d", "vantro", "--help"})
	help += strings.Join(s.outputs[len(s.outputs)-2:], "")
	for _, m := range regexp.MustCompile(`"(vantro-[a-z-]+)=`).FindAllStringSubmatch(section, -1) {
		if !strings.Contains(help, "-"+m[1]+" ") {
			t.Errorf("the driver declares no option %s", m[1])
		}
	}
	for _, o := range s.outputs {
		if strings.Contains(o, apiKey) {
			t.Errorf("the API key was printed:\n%s", o)
		}
	}
}
