// Command yardstick-bench sets the C++ driver beside the Go yardstick driver: the same host
// (package host) runs the same machine lifecycle against the same simulator with each driver in
// turn, one driver process per command, tasks done in the first reply and trust from the system
// store plus SSL_CERT_DIR holding the simulator's CA, then again with the CA only at the end of a
// bundle that SSL_CERT_FILE names (a copy of the system bundle, as users build them). It
// measures each driver process's CPU (user + system, from the rusage of the reaped child) and
// each command's wall time, then start-up, idle memory and GetVersion round trips against the
// minimal Go plugin, and the decode of a large list reply beside Go's encoding/json, and prints
// the ratios C++/Go last. It reports; it never fails on a ratio.
//
//	yardstick-bench -cpp build/docker-machine-driver-vantro -go YARDSTICK_DRIVER -plugin YARDSTICK_PLUGIN \
//	    [-decode build/bench/client_bench]
package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"flag"
	"fmt"
	"os"
	"os/exec"
	"path/filepath"
	"regexp"
	"strconv"
	"strings"
	"syscall"
	"text/tabwriter"
	"time"

	"vantro.test/host"
	"vantro.test/pluginpeer"
	"vantro.test/simulator"
)

const apiKey = "bench-key"

var commands = []string{"create", "ls", "status", "stop", "start", "restart", "kill", "rm"}

func lifecycle(sim *simulator.Server) [][]string {
	create := sim.CreateArgs(apiKey, "bench",
		"--vantro-additional-disk-offering", simulator.DiskCustomSizeID, "--vantro-additional-disk-size-gb", "50")
	return [][]string{create, {"ls"}, {"status", "bench"}, {"stop", "bench"}, {"start", "bench"},
		{"restart", "bench"}, {"kill", "bench"}, {"rm", "-y", "bench"}}
}

// subject is one driver under measurement.
type subject struct {
	name   string
	binary string
	env    []string
	cpu    map[string][]time.Duration
	wall   map[string][]time.Duration
	total  []time.Duration
	totalW []time.Duration
}

func newSubject(name, binary string, env []string) *subject {
	return &subject{name: name, binary: binary, env: env,
		cpu: map[string][]time.Duration{}, wall: map[string][]time.Duration{}}
}

func childCPU() time.Duration {
	var ru syscall.Rusage
	if err := syscall.Getrusage(syscall.RUSAGE_CHILDREN, &ru); err != nil {
		return 0
	}
	return time.Duration(ru.Utime.Nano() + ru.Stime.Nano())
}

// step is what one host command cost and sent.
type step struct {
	cpu, wall time.Duration
	requests  []string
	conns     int
}

// run runs commands on a fresh store; the host reaps each driver process before Run returns,
// so the growth of this process's children's rusage is that command's driver CPU.
func (s *subject) run(sim *simulator.Server, cmds [][]string) ([]step, error) {
	store, err := os.MkdirTemp("", "yardstick-store-")
	if err != nil {
		return nil, err
	}
	defer os.RemoveAll(store)
	var steps []step
	for _, args := range cmds {
		var out bytes.Buffer
		h := &host.Host{Store: host.Store{Path: store}, DriverBinary: s.binary, Env: s.env,
			Getenv: func(string) string { return "" }, Stdout: &out, Stderr: &out}
		sim.ResetLog()
		cpu := childCPU()
		began := time.Now()
		err := h.Run(args)
		st := step{wall: time.Since(began), cpu: childCPU() - cpu, requests: describe(sim.Requests()),
			conns: sim.Connections().API}
		if err != nil {
			return nil, fmt.Errorf("%s, %s: %v\n%s", s.name, strings.Join(args, " "), err, out.String())
		}
		steps = append(steps, st)
	}
	return steps, nil
}

func (s *subject) record(steps []step) {
	var cpu, wall time.Duration
	for i, st := range steps {
		s.cpu[commands[i]] = append(s.cpu[commands[i]], st.cpu)
		s.wall[commands[i]] = append(s.wall[commands[i]], st.wall)
		cpu += st.cpu
		wall += st.wall
	}
	s.total = append(s.total, cpu)
	s.totalW = append(s.totalW, wall)
}

var uuid = regexp.MustCompile(`[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}`)

// describe gives each request as method, target with IDs masked, and the body's member names
// in order: what two drivers must agree on, whatever IDs and keys the simulator handed out.
func describe(reqs []simulator.Request) []string {
	var out []string
	for _, r := range reqs {
		d := r.Method + " " + uuid.ReplaceAllString(r.Target, "ID")
		if keys := memberNames(r.Body); keys != "" {
			d += " {" + keys + "}"
		}
		out = append(out, d)
	}
	return out
}

func memberNames(body string) string {
	dec := json.NewDecoder(strings.NewReader(body))
	if t, err := dec.Token(); err != nil || t != json.Delim('{') {
		return ""
	}
	var names []string
	for dec.More() {
		t, err := dec.Token()
		if err != nil {
			break
		}
		names = append(names, fmt.Sprint(t))
		var skip json.RawMessage
		if dec.Decode(&skip) != nil {
			break
		}
	}
	return strings.Join(names, ",")
}

// compare lists where the two drivers' requests differ, command by command.
func compare(a, b []step) []string {
	var diffs []string
	for i := range a {
		x, y := strings.Join(a[i].requests, "\n  "), strings.Join(b[i].requests, "\n  ")
		if x != y {
			diffs = append(diffs, fmt.Sprintf("%s:\n C++:\n  %s\n Go:\n  %s", commands[i], x, y))
		}
	}
	return diffs
}

// certDir holds the simulator's CA under its OpenSSL subject-hash name, as /etc/ssl/certs
// holds the system's, so that a hashed-directory lookup finds it; Go reads every file there.
func certDir(caFile string) (string, error) {
	dir, err := os.MkdirTemp("", "yardstick-certs-")
	if err != nil {
		return "", err
	}
	name := "simulator-ca.pem"
	if out, err := exec.Command("openssl", "x509", "-hash", "-noout", "-in", caFile).Output(); err == nil {
		name = strings.TrimSpace(string(out)) + ".0"
	} else {
		fmt.Fprintln(os.Stderr, "yardstick-bench: no openssl to hash the CA's name; it goes into SSL_CERT_DIR unhashed")
	}
	pem, err := os.ReadFile(caFile)
	if err != nil {
		return "", err
	}
	return dir, os.WriteFile(filepath.Join(dir, name), pem, 0o644)
}

// systemBundles are the places of a system's CA bundle, as Go's client looks for them.
var systemBundles = []string{
	"/etc/ssl/certs/ca-certificates.crt",
	"/etc/pki/tls/certs/ca-bundle.crt",
	"/etc/ssl/ca-bundle.pem",
	"/etc/pki/tls/cacert.pem",
	"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
	"/etc/ssl/cert.pem",
}

// bundleFile is a copy of the system bundle with the simulator's CA appended, as users build
// one for a private CA.
func bundleFile(caFile string) (string, int, error) {
	var system []byte
	for _, p := range systemBundles {
		if b, err := os.ReadFile(p); err == nil {
			system = b
			break
		}
	}
	ca, err := os.ReadFile(caFile)
	if err != nil {
		return "", 0, err
	}
	f, err := os.CreateTemp("", "yardstick-bundle-*.pem")
	if err != nil {
		return "", 0, err
	}
	defer f.Close()
	if len(system) > 0 && system[len(system)-1] != '\n' {
		system = append(system, '\n')
	}
	_, err = f.Write(append(system, ca...))
	return f.Name(), bytes.Count(system, []byte("BEGIN CERTIFICATE")) + 1, err
}

// interleaved runs a lifecycle of each subject per round, the order swapped every round, so
// that load on the machine falls on both.
func interleaved(sim *simulator.Server, c, g *subject, runs int) error {
	for r := 0; r < runs; r++ {
		order := []*subject{c, g}
		if r%2 == 1 {
			order = []*subject{g, c}
		}
		for _, s := range order {
			steps, err := s.run(sim, lifecycle(sim))
			if err != nil {
				return err
			}
			s.record(steps)
		}
	}
	return nil
}

// urlReadsState tells whether the driver's GetURL asks the API for the state.
func urlReadsState(s *subject, sim *simulator.Server) (bool, error) {
	cmds := lifecycle(sim)
	steps, err := s.run(sim, [][]string{cmds[0], {"url", "bench"}, cmds[len(cmds)-1]})
	if err != nil {
		return false, err
	}
	return len(steps[1].requests) > 0, nil
}

func main() {
	cpp := flag.String("cpp", "", "the C++ driver binary")
	gov := flag.String("go", "", "the Go yardstick driver binary")
	plug := flag.String("plugin", "", "the minimal Go plugin binary")
	runs := flag.Int("runs", 15, "lifecycles per driver (figures are medians)")
	starts := flag.Int("starts", 30, "process starts per binary for the time to the address line")
	window := flag.Duration("window", time.Second, "length of each GetVersion loop")
	decode := flag.String("decode", "", "the C++ client benchmark binary, for the decode of a large list")
	flag.Parse()
	if *cpp == "" || *gov == "" || *plug == "" || *runs < 1 || *starts < 1 {
		fmt.Fprintln(os.Stderr, "usage: yardstick-bench -cpp PATH -go PATH -plugin PATH [-runs N] [-starts N] [-window D]")
		os.Exit(2)
	}
	if err := bench(*cpp, *gov, *plug, *decode, *runs, *starts, *window); err != nil {
		fmt.Fprintln(os.Stderr, "yardstick-bench:", err)
		os.Exit(1)
	}
}

func bench(cppBin, goBin, pluginBin, decodeBin string, runs, starts int, window time.Duration) error {
	// Both drivers see the same environment: no proxies, and trust from the system store plus
	// the directory below, nothing from SSL_CERT_FILE.
	for _, v := range []string{"SSL_CERT_FILE", "SSL_CERT_DIR", "HTTPS_PROXY", "https_proxy",
		"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "YARDSTICK_URL_READS_STATE"} {
		os.Unsetenv(v)
	}
	sim, err := simulator.Start(simulator.Config{APIKey: apiKey})
	if err != nil {
		return err
	}
	defer sim.Close()
	dir, err := certDir(sim.CAFile())
	if err != nil {
		return err
	}
	defer os.RemoveAll(dir)
	env := []string{"SSL_CERT_DIR=" + dir}
	c := newSubject("C++", cppBin, env)
	g := newSubject("Go", goBin, env)

	// GetURL of the yardstick follows the driver under test, so that both send the same
	// requests; the first lifecycle of each warms the page cache and checks that they do.
	reads, err := urlReadsState(c, sim)
	if err != nil {
		return err
	}
	if reads {
		g.env = append(g.env, "YARDSTICK_URL_READS_STATE=1")
	}
	cs, err := c.run(sim, lifecycle(sim))
	if err != nil {
		return err
	}
	gs, err := g.run(sim, lifecycle(sim))
	if err != nil {
		return err
	}
	fmt.Printf("GetURL reads the state: %v\n", reads)
	if diffs := compare(cs, gs); len(diffs) > 0 {
		fmt.Printf("the two drivers' requests differ (the CPU ratios compare unlike work):\n%s\n", strings.Join(diffs, "\n"))
	} else {
		n := 0
		for _, s := range cs {
			n += len(s.requests)
		}
		fmt.Printf("the two drivers send the same %d API requests per lifecycle, command by command\n", n)
	}
	conns := func(steps []step) (n int) {
		for _, s := range steps {
			n += s.conns
		}
		return n
	}
	fmt.Printf("TCP connections to the API per lifecycle of %d driver processes: C++ %d, Go %d\n",
		len(cs), conns(cs), conns(gs))

	if err := interleaved(sim, c, g, runs); err != nil {
		return err
	}
	printLifecycles(c, g, runs)

	bundle, certs, err := bundleFile(sim.CAFile())
	if err != nil {
		return err
	}
	defer os.Remove(bundle)
	cb := newSubject("C++", cppBin, []string{"SSL_CERT_FILE=" + bundle})
	gb := newSubject("Go", goBin, append([]string{"SSL_CERT_FILE=" + bundle}, g.env[1:]...))
	if err := interleaved(sim, cb, gb, runs); err != nil {
		return err
	}
	fmt.Printf("\n== trust from SSL_CERT_FILE alone: the simulator's CA last in a bundle of %d certificates", certs)
	printLifecycles(cb, gb, runs)

	var decodeC, decodeG float64
	if decodeBin != "" {
		if decodeC, decodeG, err = decodeRates(decodeBin); err != nil {
			return err
		}
	}

	startC, startG, err := startTimes(cppBin, pluginBin, starts)
	if err != nil {
		return err
	}
	rss, err := idleAndRoundTrips(cppBin, pluginBin, window)
	if err != nil {
		return err
	}

	fmt.Printf("\n== ratios C++ driver / Go (driver CPU: medians of %d lifecycles each; start-up and round trips against the minimal Go plugin)\n", runs)
	var rows []row
	for _, cmd := range commands {
		rows = append(rows, row{what: cmd + " CPU", cpp: median(msOf(c.cpu[cmd])), gov: median(msOf(g.cpu[cmd])),
			unit: "ms", goal: goal{Max: 0.35}})
	}
	rows = append(rows,
		row{what: "whole lifecycle CPU", cpp: median(msOf(c.total)), gov: median(msOf(g.total)), unit: "ms", goal: goal{Max: 0.3}},
		row{what: "ls CPU, CA in a bundle", cpp: median(msOf(cb.cpu["ls"])), gov: median(msOf(gb.cpu["ls"])), unit: "ms", goal: goal{Max: 0.35}},
		row{what: "whole lifecycle CPU, CA in a bundle", cpp: median(msOf(cb.total)), gov: median(msOf(gb.total)), unit: "ms", goal: goal{Max: 0.35}},
		row{what: "exec -> address line", cpp: median(msOf(startC)), gov: median(msOf(startG)), unit: "ms", goal: goal{Max: 0.3}},
		row{what: "idle RSS (VmHWM)", cpp: rss.rssC, gov: rss.rssG, unit: "kB", goal: goal{Max: 0.5}},
		row{what: "GetVersion round trips, one connection", cpp: rss.rateC, gov: rss.rateG, unit: "/s", goal: goal{Min: 1.5}},
	)
	if decodeBin != "" {
		rows = append(rows, row{what: "decode of 100,000 volumes", cpp: decodeC, gov: decodeG, unit: "MB/s", goal: goal{Min: 12}})
	}
	met := writeRatios(os.Stdout, rows)
	fmt.Printf("goals met: %d of %d\n", met, len(rows))
	return nil
}

func printLifecycles(c, g *subject, runs int) {
	fmt.Printf("\n== one lifecycle through the host against the simulator, per driver process (medians of %d, interleaved)\n", runs)
	tw := tabwriter.NewWriter(os.Stdout, 0, 8, 2, ' ', tabwriter.AlignRight)
	fmt.Fprintln(tw, "command\tC++ CPU\tGo CPU\tC++ wall\tGo wall\twall C++/Go\t")
	line := func(name string, cc, gc, cw, gw []time.Duration) {
		mc, mg, wc, wg := median(msOf(cc)), median(msOf(gc)), median(msOf(cw)), median(msOf(gw))
		fmt.Fprintf(tw, "%s\t%.1f ms\t%.1f ms\t%.1f ms\t%.1f ms\t%.2f\t\n", name, mc, mg, wc, wg, wc/wg)
	}
	for _, cmd := range commands {
		line(cmd, c.cpu[cmd], g.cpu[cmd], c.wall[cmd], g.wall[cmd])
	}
	line("lifecycle", c.total, g.total, c.totalW, g.totalW)
	tw.Flush()
}

// startTimes times exec to the address line, the two binaries started in turn.
func startTimes(cppBin, pluginBin string, n int) (c, g []time.Duration, err error) {
	for i := 0; i < n; i++ {
		for _, b := range []string{cppBin, pluginBin} {
			began := time.Now()
			p, err := pluginpeer.Launch(pluginpeer.Options{Binary: b})
			if err != nil {
				return nil, nil, fmt.Errorf("%s: %v", b, err)
			}
			d := time.Since(began)
			p.Kill()
			if b == cppBin {
				c = append(c, d)
			} else {
				g = append(g, d)
			}
		}
	}
	fmt.Printf("\n== start-up: exec to address line, median of %d starts each: C++ %.2f ms, Go plugin %.2f ms\n",
		n, median(msOf(c)), median(msOf(g)))
	return c, g, nil
}

type idle struct {
	rssC, rssG   float64 // kB
	rateC, rateG float64 // round trips per second
}

// idleAndRoundTrips reads both processes' peak RSS after a second's idling past start-up and
// one GetVersion, then runs sequential GetVersion loops on one connection, in turn.
func idleAndRoundTrips(cppBin, pluginBin string, window time.Duration) (idle, error) {
	var r idle
	var ps []*pluginpeer.Plugin
	for _, b := range []string{cppBin, pluginBin} {
		p, err := pluginpeer.Start(pluginpeer.Options{Binary: b})
		if err != nil {
			return r, fmt.Errorf("%s: %v", b, err)
		}
		defer p.Kill()
		p.StartHeartbeat(2 * time.Second)
		ps = append(ps, p)
	}
	time.Sleep(time.Second)
	r.rssC, r.rssG = statusKB(ps[0].PID(), "VmHWM"), statusKB(ps[1].PID(), "VmHWM")
	fmt.Printf("== idle after start-up and one GetVersion: VmHWM C++ %.0f kB, Go plugin %.0f kB; VmRSS C++ %.0f kB, Go plugin %.0f kB\n",
		r.rssC, r.rssG, statusKB(ps[0].PID(), "VmRSS"), statusKB(ps[1].PID(), "VmRSS"))

	var rates [2][]float64
	for round := 0; round < 3; round++ {
		for i, p := range ps {
			n, began := 0, time.Now()
			for time.Since(began) < window {
				if _, err := p.GetVersion(); err != nil {
					return r, err
				}
				n++
			}
			rates[i] = append(rates[i], float64(n)/time.Since(began).Seconds())
		}
	}
	r.rateC, r.rateG = median(rates[0]), median(rates[1])
	fmt.Printf("== GetVersion one at a time on one connection, median of 3 loops of %v: C++ %.0f/s, Go plugin %.0f/s\n",
		window, r.rateC, r.rateG)
	for _, p := range ps {
		if code, err := p.Close(); err != nil || code != 0 {
			return r, fmt.Errorf("close: status %d, %v", code, err)
		}
	}
	return r, nil
}

// statusKB reads a kB field of /proc/PID/status (0 when unreadable).
func statusKB(pid int, field string) float64 {
	f, err := os.Open(fmt.Sprintf("/proc/%d/status", pid))
	if err != nil {
		return 0
	}
	defer f.Close()
	sc := bufio.NewScanner(f)
	for sc.Scan() {
		if rest := strings.TrimPrefix(sc.Text(), field+":"); rest != sc.Text() {
			kb, _ := strconv.ParseFloat(strings.TrimSpace(strings.TrimSuffix(strings.TrimSpace(rest), "kB")), 64)
			return kb
		}
	}
	return 0
}
