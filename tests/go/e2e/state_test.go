package e2e

import (
	"regexp"
	"strings"
	"testing"
	"time"

	"vantro.test/simulator"
)

// The state table: for every state text the API may report, what status shows and what start,
// stop, kill and restart lead to through the host. The host reads the state first: a machine
// already where a command leads is refused by the host itself, restart starts a stopped machine,
// restarts a running one and leaves any other as it is. Otherwise the driver decides, on its own
// reading of the state.
func TestStateTable(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	w.stateTries = 3
	w.mustRun(w.createArgs("m1")...)
	id := w.record("m1").Id

	// The request sent ("" none), the line the driver says, the host's exact error.
	type want struct{ action, said, err string }
	act := func(a string) want { return want{action: a} }
	none := want{}
	running := want{err: `Machine "m1" is already running.`}
	stopped := want{err: `Machine "m1" is already stopped.`}
	cases := []struct {
		api, status          string
		start, stop, restart want
	}{
		{"Running", "Running", running, act("stop"), act("reboot")},
		{"Stopping", "Running", running, act("stop"), act("reboot")},
		{"Starting", "Starting", want{said: "Machine is already starting"}, act("stop"), none},
		{"Stopped", "Stopped", act("start"), stopped, act("start")},
		{"Shutdowned", "Stopped", act("start"), stopped, act("start")},
		{"Rebooting", "Stopped", act("start"), stopped, act("start")},
		{"Destroyed", "Stopped", act("start"), stopped, act("start")},
		{"Expunging", "Stopped", act("start"), stopped, act("start")},
		{"Migrating", "Paused", act("start"), act("stop"), none},
		{"Error", "Error", act("start"), act("stop"), none},
		{"Unknown", "Error", act("start"), act("stop"), none},
		{"running", "", act("start"), act("stop"), none},
		{"", "", act("start"), act("stop"), none},
	}
	actions := func() map[string]int {
		n := map[string]int{}
		for _, a := range []string{"start", "stop", "reboot"} {
			n[a] = len(w.requestsTo("POST", "instances/"+id+"?operation="+a))
		}
		return n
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
		for _, p := range []struct {
			cmd  string
			want want
		}{{"start", c.start}, {"stop", c.stop}, {"kill", c.stop}, {"restart", c.restart}} {
			set()
			before := actions()
			r := w.run(p.cmd, "m1")
			for a, n := range actions() {
				wantN := 0
				if a == p.want.action {
					wantN = 1
				}
				if got := n - before[a]; got != wantN {
					t.Errorf("API state %q, %s: %d %s requests, want %d\n%v", c.api, p.cmd, got, a, wantN, r)
				}
			}
			if p.want.said != "" && !r.driverSaid(p.want.said) {
				t.Errorf("API state %q, %s: the driver did not say %q\n%v", c.api, p.cmd, p.want.said, r)
			}
			if p.want.err != "" && (r.err == nil || r.err.Error() != p.want.err) ||
				p.want == none && r.err != nil {
				t.Errorf("API state %q, %s: want the error %q\n%v", c.api, p.cmd, p.want.err, r)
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
