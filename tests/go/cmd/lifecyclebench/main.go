// lifecyclebench measures one full machine lifecycle (create with a data disk, ls, status,
// url, env, stop, start, restart, kill, rm) through the host against the simulator, with tasks that
// succeed in their first reply: API requests and TCP connections per lifecycle, CPU time of
// the driver processes, and wall time apart from the host's polling.
//
//	lifecyclebench -driver build/docker-machine-driver-vantro [-runs 5]
package main

import (
	"bytes"
	"flag"
	"fmt"
	"os"
	"sort"
	"strings"
	"syscall"
	"text/tabwriter"
	"time"

	"vantro.test/host"
	"vantro.test/simulator"
)

const apiKey = "bench-key"

// step is one host command of the lifecycle and what it cost.
type step struct {
	name     string
	args     []string
	requests int
	conns    int
	cpu      time.Duration // user + system time of the command's driver process
	wall     time.Duration
	waited   time.Duration // the host's sleeps between state readings
	ticks    int           // task fetches that waited for the driver's 1 s polling tick
}

func lifecycle(sim *simulator.Server) [][]string {
	create := sim.CreateArgs(apiKey, "bench",
		"--vantro-additional-disk-offering", simulator.DiskCustomSizeID, "--vantro-additional-disk-size-gb", "50")
	return [][]string{create, {"ls"}, {"status", "bench"}, {"url", "bench"}, {"env", "bench"},
		{"stop", "bench"}, {"start", "bench"},
		{"restart", "bench"}, {"kill", "bench"}, {"rm", "-y", "bench"}}
}

func childCPU() time.Duration {
	var ru syscall.Rusage
	if err := syscall.Getrusage(syscall.RUSAGE_CHILDREN, &ru); err != nil {
		return 0
	}
	return time.Duration(ru.Utime.Nano() + ru.Stime.Nano())
}

// taskTicks counts the task fetches that waited for the driver's 1 s polling tick: all but
// the first fetch of each task.
func taskTicks(sim *simulator.Server) int {
	n := 0
	for _, t := range sim.Tasks() {
		if t.Fetches > 1 {
			n += t.Fetches - 1
		}
	}
	return n
}

// runOnce runs the lifecycle on a fresh simulator and store.
func runOnce(driver string) ([]step, error) {
	sim, err := simulator.Start(simulator.Config{APIKey: apiKey})
	if err != nil {
		return nil, err
	}
	defer sim.Close()
	store, err := os.MkdirTemp("", "lifecyclebench-")
	if err != nil {
		return nil, err
	}
	defer os.RemoveAll(store)

	var steps []step
	for _, args := range lifecycle(sim) {
		var out, errOut bytes.Buffer
		h := &host.Host{
			Store: host.Store{Path: store}, DriverBinary: driver,
			Env:    []string{"SSL_CERT_FILE=" + sim.CAFile()},
			Getenv: func(string) string { return "" },
			Stdout: &out, Stderr: &errOut,
		}
		sim.ResetLog()
		fetches, cpu := taskTicks(sim), childCPU()
		began := time.Now()
		err := h.Run(args)
		s := step{name: args[0], args: args, wall: time.Since(began), cpu: childCPU() - cpu,
			requests: len(sim.Requests()), conns: sim.Connections().API, waited: h.Waited,
			ticks: taskTicks(sim) - fetches}
		if err != nil {
			return nil, fmt.Errorf("%s: %v\n%s%s", strings.Join(args, " "), err, out.String(), errOut.String())
		}
		steps = append(steps, s)
	}
	return steps, nil
}

func median(ds []time.Duration) time.Duration {
	s := append([]time.Duration(nil), ds...)
	sort.Slice(s, func(i, j int) bool { return s[i] < s[j] })
	return s[len(s)/2]
}

func ms(d time.Duration) string { return fmt.Sprintf("%.1f ms", float64(d.Microseconds())/1000) }

func main() {
	driver := flag.String("driver", os.Getenv("VANTRO_DRIVER_BINARY"), "driver binary")
	runs := flag.Int("runs", 5, "lifecycles to run (figures are medians)")
	flag.Parse()
	if *driver == "" || *runs < 1 {
		fmt.Fprintln(os.Stderr, "usage: lifecyclebench -driver PATH [-runs N]")
		os.Exit(2)
	}

	var all [][]step
	for i := 0; i < *runs; i++ {
		steps, err := runOnce(*driver)
		if err != nil {
			fmt.Fprintln(os.Stderr, "lifecyclebench:", err)
			os.Exit(1)
		}
		all = append(all, steps)
	}

	first := all[0]
	tw := tabwriter.NewWriter(os.Stdout, 0, 8, 2, ' ', tabwriter.AlignRight)
	fmt.Fprintf(os.Stdout, "one lifecycle through the host against the simulator, tasks done in the first reply (median of %d)\n", *runs)
	fmt.Fprintln(tw, "command\trequests\tTCP conns\tdriver CPU\twall\thost waits\tpoll ticks\twall - polling\t")
	var totReq, totConn, totPolls int
	var totCPU, totWall, totNet []time.Duration
	for r := range all {
		var cpu, wall, net time.Duration
		for _, s := range all[r] {
			cpu += s.cpu
			wall += s.wall
			net += s.wall - s.waited - pollWait(s.ticks)
		}
		totCPU, totWall, totNet = append(totCPU, cpu), append(totWall, wall), append(totNet, net)
	}
	for i, s := range first {
		var cpu, wall, net []time.Duration
		for r := range all {
			x := all[r][i]
			cpu, wall, net = append(cpu, x.cpu), append(wall, x.wall), append(net, x.wall-x.waited-pollWait(x.ticks))
		}
		totReq += s.requests
		totConn += s.conns
		totPolls += s.ticks
		fmt.Fprintf(tw, "%s\t%d\t%d\t%s\t%s\t%s\t%d\t%s\t\n", s.name, s.requests, s.conns,
			ms(median(cpu)), ms(median(wall)), ms(s.waited), s.ticks, ms(median(net)))
	}
	fmt.Fprintf(tw, "lifecycle\t%d\t%d\t%s\t%s\t\t%d\t%s\t\n", totReq, totConn,
		ms(median(totCPU)), ms(median(totWall)), totPolls, ms(median(totNet)))
	tw.Flush()
	fmt.Printf("driver processes per lifecycle: %d (one per command)\n", len(first))
}

// pollWait is the time the driver's task polling spends waiting for its 1 s ticks. With tasks
// done in the first reply there are none.
func pollWait(ticks int) time.Duration { return time.Duration(ticks) * time.Second }
