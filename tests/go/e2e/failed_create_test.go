package e2e

import (
	"fmt"
	"sort"
	"strings"
	"sync"
	"syscall"
	"testing"
	"time"

	"vantro.test/simulator"
)

// cloudKinds are what a machine can leave behind on the cloud.
var cloudKinds = []string{"instances", "volumes", "publicipaddresses", "portforwardingrules"}

// leftOnCloud lists what the simulated cloud holds of the kinds a machine uses, e.g.
// "instances=1 volumes=2"; "" when it holds nothing.
func leftOnCloud(w *world) string {
	var parts []string
	for _, kind := range cloudKinds {
		if n := len(w.sim.Entities(kind)); n > 0 {
			parts = append(parts, fmt.Sprintf("%s=%d", kind, n))
		}
	}
	sort.Strings(parts)
	return strings.Join(parts, " ")
}

// waitForRequest waits until the simulator has seen a request with this method to path.
func waitForRequest(t *testing.T, w *world, method, path string) {
	t.Helper()
	deadline := time.Now().Add(60 * time.Second)
	for len(w.requestsTo(method, path)) == 0 {
		if time.Now().After(deadline) {
			t.Fatalf("no %s %s within 60 s", method, path)
		}
		time.Sleep(20 * time.Millisecond)
	}
}

// An autoscaler runs rm -y after every failed create: whatever fault hit the create, or when
// it was interrupted, nothing is left on the cloud afterwards, and rm reports success only
// because nothing is.
func TestFailedOrInterruptedCreateLeavesNothing(t *testing.T) {
	t.Parallel()
	errorOn := func(kind, op, body string) *simulator.Fault {
		return &simulator.Fault{Kind: simulator.FaultError, EntityType: kind, Operation: op, BodyContains: body, Status: 500}
	}
	slow := func(kind string) *simulator.Fault {
		return &simulator.Fault{Kind: simulator.FaultSlowTask, EntityType: kind, Operation: "create", Duration: "3s"}
	}
	cases := []struct {
		name      string
		fault     *simulator.Fault
		interrupt string // a signal to the driver once this entity type's create request arrived
		signal    syscall.Signal
		wantErr   string // the start of create's error; "" when create succeeds
		undoes    bool   // the driver removes what the create made before it ends
	}{
		{"none", nil, "", 0, "", false},
		{"the public IP acquire answers 500", errorOn("publicipaddresses", "create", ""), "", 0,
			"Error creating machine: Error acquiring the new public ip [ERROR] Received HTTP status code 500\n", true},
		{"the SSH rule answers 500", errorOn("portforwardingrules", "create", `"publicPortStart":"22"`), "", 0,
			"Error creating machine: [ERROR] Received HTTP status code 500\n", true},
		{"the Docker rule answers 500", errorOn("portforwardingrules", "create", `"publicPortStart":"2376"`), "", 0,
			"Error creating machine: [ERROR] Received HTTP status code 500\n", true},
		{"the instance task fails", &simulator.Fault{Kind: simulator.FaultFailTask, EntityType: "instances", Operation: "create"}, "", 0,
			"Error creating machine: Error creating the new instance m1: ", false},
		{"the data-volume list answers 500 once", &simulator.Fault{Kind: simulator.FaultError, EntityType: "volumes",
			Operation: "list", Status: 500, Once: true}, "", 0, "", false},
		{"interrupted while the instance task runs", slow("instances"), "instances", syscall.SIGINT, "Error creating machine: ", true},
		{"interrupted while the public IP task runs", slow("publicipaddresses"), "publicipaddresses", syscall.SIGINT,
			"Error creating machine: ", true},
		{"terminated while the SSH rule task runs", slow("portforwardingrules"), "portforwardingrules", syscall.SIGTERM,
			"Error creating machine: ", true},
	}
	for _, c := range cases {
		c := c
		t.Run(c.name, func(t *testing.T) {
			t.Parallel()
			w := newWorld(t, simulator.Config{TaskPolls: 1})
			if c.fault != nil {
				if err := w.sim.AddFault(*c.fault); err != nil {
					t.Fatal(err)
				}
			}
			var mu sync.Mutex
			driverPid := 0
			w.onDriverStart = func(machine string, pid int) {
				if machine == "m1" {
					mu.Lock()
					driverPid = pid
					mu.Unlock()
				}
			}
			var interrupted time.Time
			if c.interrupt != "" {
				go func() {
					waitForRequest(t, w, "POST", w.entityPath(c.interrupt))
					mu.Lock()
					pid := driverPid
					interrupted = time.Now()
					mu.Unlock()
					syscall.Kill(pid, c.signal)
				}()
			}
			r := w.create("m1", "--vantro-additional-disk-offering", simulator.DiskFixedID)
			if c.wantErr == "" && r.err != nil {
				t.Fatalf("create:\n%v", r)
			}
			if c.wantErr != "" && (r.err == nil || !strings.HasPrefix(r.err.Error(), c.wantErr)) {
				t.Fatalf("create:\n%v\nwant the error to begin %q", r, c.wantErr)
			}
			if r.err != nil && strings.Contains(r.err.Error(), "left on the cloud") {
				t.Errorf("the undo left something:\n%v", r)
			}
			if said := r.driverSaid("Removing what the failed create made..."); said != c.undoes {
				t.Errorf("undo said = %v, want %v:\n%v", said, c.undoes, r)
			}
			if c.interrupt != "" {
				mu.Lock()
				took := time.Since(interrupted)
				mu.Unlock()
				// The undo waits for the 3 s task and is bounded by 60 s; the margin is for a
				// loaded machine.
				if took > 50*time.Second {
					t.Errorf("the driver took %v after SIGINT", took)
				}
			}
			if c.wantErr != "" {
				if got := leftOnCloud(w); got != "" {
					t.Errorf("after the failed create the cloud holds %s", got)
				}
			}
			rm := w.run("rm", "-y", "m1")
			if rm.err != nil || !strings.Contains(rm.stdout, "Successfully removed m1") {
				t.Fatalf("rm:\n%v", rm)
			}
			if got := leftOnCloud(w); got != "" {
				t.Errorf("after rm the cloud holds %s", got)
			}
			if w.stored("m1") {
				t.Error("rm left the machine in the store")
			}
		})
	}
}

// When the undo cannot remove what the create made, create says what is left, and rm works
// from the journal: it fails, and keeps the machine, while the cloud refuses, and succeeds once
// what was left is gone.
func TestRmOfAFailedCreateTellsTheTruth(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	for _, f := range []simulator.Fault{
		{Kind: simulator.FaultError, EntityType: "publicipaddresses", Operation: "create", Status: 500},
		{Kind: simulator.FaultError, EntityType: "instances", Operation: "delete", Status: 503},
	} {
		if err := w.sim.AddFault(f); err != nil {
			t.Fatal(err)
		}
	}
	r := w.create("m1", "--vantro-additional-disk-offering", simulator.DiskFixedID)
	ids := w.sim.Entities("instances")
	if len(ids) != 1 {
		t.Fatalf("instances on the cloud: %v", ids)
	}
	id := str(ids[0], "id")
	if r.err == nil || !strings.HasSuffix(r.err.Error(), "; left on the cloud: instance "+id) {
		t.Fatalf("create:\n%v\nwant it to name the instance %s that is left", r, id)
	}
	if rec := w.record("m1"); rec.Id != "" {
		t.Fatalf("the host kept a record of a failed create: %+v", rec)
	}

	rm := w.run("rm", "-y", "m1")
	if rm.err == nil || strings.Contains(rm.stdout, "Successfully removed") ||
		!strings.Contains(rm.err.Error(), "left on the cloud: instance "+id) {
		t.Fatalf("rm while the destroy is refused:\n%v", rm)
	}
	if !w.stored("m1") || leftOnCloud(w) != "instances=1 volumes=2" {
		t.Fatalf("after the failed rm: stored %v, cloud %s", w.stored("m1"), leftOnCloud(w))
	}

	w.sim.ClearFaults()
	w.mustRun("rm", "-y", "m1")
	if got := leftOnCloud(w); got != "" {
		t.Errorf("after rm the cloud holds %s", got)
	}
}

// A host that stops sending heartbeats mid-create (it crashed, or was killed): the driver
// notices after its 10 s, undoes what the create made and exits.
func TestCreateUndoneWhenHeartbeatsStop(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{TaskPolls: 1})
	w.heartbeat = time.Hour
	if err := w.sim.AddFault(simulator.Fault{Kind: simulator.FaultSlowTask, EntityType: "instances",
		Operation: "create", Duration: "13s"}); err != nil {
		t.Fatal(err)
	}
	r := w.create("m1", "--vantro-additional-disk-offering", simulator.DiskFixedID)
	if r.err == nil || !r.driverSaid("Removing what the failed create made...") {
		t.Fatalf("create without heartbeats:\n%v", r)
	}
	if got := leftOnCloud(w); got != "" {
		t.Errorf("after the driver left the cloud holds %s", got)
	}
	w.heartbeat = 0
	w.mustRun("rm", "-y", "m1")
}
