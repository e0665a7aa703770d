package e2e

import (
	"regexp"
	"strings"
	"testing"
	"time"

	"vantro.test/simulator"
)

// The state table: for every state text the API may report, what status shows and what start,
// stop, kill and restart do ("start" etc.: one such request; "-": none, and the driver says
// the given line; restart of a stopped machine fails).
func TestStateTable(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	w.stateTries = 3
	w.mustRun(w.createArgs("m1")...)
	id := w.record("m1").Id

	const (
		already = "Machine is already running"
		start   = "Machine is already starting"
		stopped = "Machine is already stopped"
	)
	type op struct{ action, line string }
	run := func(line string) op { return op{"", line} }
	cases := []struct {
		api, status    string
		start, stop    op
		restartRefused bool
	}{
		{"Running", "Running", run(already), op{"stop", ""}, false},
		{"Stopping", "Running", run(already), op{"stop", ""}, false},
		{"Starting", "Starting", run(start), op{"stop", ""}, false},
		{"Stopped", "Stopped", op{"start", ""}, run(stopped), true},
		{"Shutdowned", "Stopped", op{"start", ""}, run(stopped), true},
		{"Rebooting", "Stopped", op{"start", ""}, run(stopped), true},
		{"Destroyed", "Stopped", op{"start", ""}, run(stopped), true},
		{"Expunging", "Stopped", op{"start", ""}, run(stopped), true},
		{"Migrating", "Paused", op{"start", ""}, op{"stop", ""}, false},
		{"Error", "Error", op{"start", ""}, op{"stop", ""}, false},
		{"Unknown", "Error", op{"start", ""}, op{"stop", ""}, false},
		{"running", "", op{"start", ""}, op{"stop", ""}, false},
		{"", "", op{"start", ""}, op{"stop", ""}, false},
	}
	for _, c := range cases {
		set := func() {
			if err := w.sim.SetInstanceState(id, c.api); err != nil {
				t.Fatal(err)
			}
		}
		set()
		if r := w.mustRun("status", "m1"); r.answer() != c.status+"\n" {
			t.Errorf("API state %q: status %q, want %q", c.api, r.answer(), c.status)
		}
		restart := op{"reboot", ""}
		for _, p := range []struct {
			cmd string
			op  op
		}{{"start", c.start}, {"stop", c.stop}, {"kill", c.stop}, {"restart", restart}} {
			set()
			actions := func() map[string]int {
				n := map[string]int{}
				for _, a := range []string{"start", "stop", "reboot"} {
					n[a] = len(w.requestsTo("POST", "instances/"+id+"?operation="+a))
				}
				return n
			}
			before := actions()
			r := w.run(p.cmd, "m1")
			after := actions()
			for a := range after {
				want := 0
				if a == p.op.action && !(p.cmd == "restart" && c.restartRefused) {
					want = 1
				}
				if got := after[a] - before[a]; got != want {
					t.Errorf("API state %q, %s: %d %s requests, want %d\n%v", c.api, p.cmd, got, a, want, r)
				}
			}
			if p.op.line != "" && !r.driverSaid(p.op.line) {
				t.Errorf("API state %q, %s: the driver did not say %q\n%v", c.api, p.cmd, p.op.line, r)
			}
			if p.cmd == "restart" && c.restartRefused &&
				(r.err == nil || r.err.Error() != "Machine is stopped, use start command to start it") {
				t.Errorf("API state %q, restart:\n%v", c.api, r)
			}
		}
	}

	// An instance that cannot be read is in the Error state, and the error is what shows.
	w.sim.RemoveEntity("instances", id)
	r := w.run("status", "m1")
	if r.err == nil || !strings.HasPrefix(r.err.Error(), "[ERROR] Received HTTP status code 404\n") {
		t.Errorf("status of a vanished instance:\n%v", r)
	}
	if ls := w.mustRun("ls"); !regexp.MustCompile(`(?m)^m1 +vantro +Error +.*\[ERROR\] Received HTTP status code 404`).MatchString(ls.stdout) {
		t.Errorf("ls of a vanished instance:\n%v", ls)
	}
}

// create waits on a task that stays pending for 25 s: the host's heartbeats keep the driver
// alive past its 10 s limit, the task is polled about once a second, and create succeeds.
func TestHeartbeatsWhileCreateWaitsOnASlowTask(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{TaskPolls: 1})
	if err := w.sim.AddFault(simulator.Fault{Kind: simulator.FaultSlowTask, EntityType: "instances",
		Operation: "create", Duration: "25s"}); err != nil {
		t.Fatal(err)
	}
	began := time.Now()
	r := w.create("slow")
	took := time.Since(began)
	if r.err != nil {
		t.Fatalf("create on a slow task:\n%v", r)
	}
	if took < 20*time.Second {
		t.Fatalf("create took %v; the slow task did not hold it past 20 s", took)
	}
	var fetches int
	for _, task := range w.sim.Tasks() {
		if task.Fetches > fetches {
			fetches = task.Fetches
		}
	}
	// Once a second over 25 s; the bounds leave room for a loaded machine.
	if fetches < 12 || fetches > 50 {
		t.Errorf("the slow task was fetched %d times in %v, want about once a second", fetches, took)
	}
	if rec := w.record("slow"); rec.Id == "" || rec.PublicIpId == "" {
		t.Errorf("record after the slow create: %+v", rec)
	}
}
