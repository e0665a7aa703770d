package e2e

import (
	"os/exec"
	"regexp"
	"strings"
	"testing"

	"vantro.test/simulator"
)

// ls, url and env show what the machine really is after each power command: the host takes a
// URL given without error as proof that the machine runs.
func TestLsUrlAndEnvFollowTheState(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	w.mustRun(w.createArgs("m1")...)
	url := "tcp://" + w.record("m1").PublicIp + ":2376"
	for _, step := range []struct{ cmd, state string }{
		{"", "Running"}, {"stop", "Stopped"}, {"start", "Running"}, {"kill", "Stopped"}, {"start", "Running"},
	} {
		after := "after create"
		if step.cmd != "" {
			after = "after " + step.cmd
			w.mustRun(step.cmd, "m1")
		}
		shown := ""
		if step.state == "Running" {
			shown = url
		}
		ls := w.mustRun("ls")
		row := `(?m)^m1 +vantro +` + step.state + ` +` + regexp.QuoteMeta(shown) + ` *$`
		if !regexp.MustCompile(row).MatchString(ls.stdout) {
			t.Errorf("%s: ls, want the row %s:\n%v", after, row, ls)
		}
		r := w.run("url", "m1")
		if step.state == "Running" && (r.err != nil || r.answer() != url+"\n") ||
			step.state != "Running" && (r.err == nil || r.err.Error() != "Host is not running" || r.answer() != "") {
			t.Errorf("%s: url:\n%v", after, r)
		}
		if step.state == "Running" {
			checkEnvEvaluates(t, w, url)
		}
	}
}

// checkEnvEvaluates runs env's output in sh, quoted and as users type it (eval $(...)), and
// checks what it set.
func checkEnvEvaluates(t *testing.T, w *world, url string) {
	t.Helper()
	env := w.mustRun("env", "m1")
	want := strings.Join([]string{"1", url, w.store + "/machines/m1", "m1"}, "|")
	for _, form := range []string{`eval "$1"`, `eval $1`} {
		script := "set -e\n" + form + "\n" +
			`printf '%s|%s|%s|%s' "$DOCKER_TLS_VERIFY" "$DOCKER_HOST" "$DOCKER_CERT_PATH" "$DOCKER_MACHINE_NAME"`
		cmd := exec.Command("sh", "-c", script, "sh", env.stdout)
		var stderr strings.Builder
		cmd.Stderr = &stderr
		out, err := cmd.Output()
		if err != nil || stderr.Len() != 0 || string(out) != want {
			t.Errorf("sh with %s of env's output: %v, stderr %q, set %q, want %q\n%v",
				form, err, stderr.String(), out, want, env)
		}
	}
}

// Every command ends with Close, and the driver answers it before it leaves: the host logs a
// Close without a reply.
func TestCloseIsAnswered(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	for _, args := range [][]string{w.createArgs("m1"), {"status", "m1"}, {"ls"}, {"rm", "-y", "m1"}} {
		r := w.mustRun(args...)
		if strings.Contains(r.stderr, "Failed to make call to close driver server") {
			t.Errorf("%s: Close got no reply:\n%v", args[0], r)
		}
	}
}

// A delete the API accepted is done only when its task is: a failed fetch of that task fails
// rm, the host keeps the machine, and a later rm finishes the job.
func TestRmKeepsTheMachineWhenATaskFetchFails(t *testing.T) {
	t.Parallel()
	const prefix = `Error removing host "m1": `
	cases := []struct {
		name          string
		fault         simulator.Fault
		want          string
		addressKept   bool
		releaseIsDone bool
	}{
		{"release task answered 404 with errors", simulator.Fault{Kind: simulator.FaultError, EntityType: "tasks",
			Operation: "get", Status: 404}, "[ERROR] Received HTTP status code 404\n", true, false},
		{"destroy task answered 404 with errors", simulator.Fault{Kind: simulator.FaultError, EntityType: "tasks",
			Operation: "get", Status: 404, Skip: 1}, "[ERROR] Received HTTP status code 404\n", false, true},
		{"destroy task answered 500 with no errors", simulator.Fault{Kind: simulator.FaultEmptyErrors,
			EntityType: "tasks", Operation: "get", Skip: 1},
			"Unexpected. Received status 500 Internal Server Error but no errors in response body", false, true},
	}
	for _, c := range cases {
		c := c
		t.Run(c.name, func(t *testing.T) {
			t.Parallel()
			w := newWorld(t, simulator.Config{TaskPolls: 1})
			w.mustRun(w.createArgs("m1")...)
			rec := w.record("m1")
			if err := w.sim.AddFault(c.fault); err != nil {
				t.Fatal(err)
			}
			r := w.run("rm", "-y", "m1")
			if r.err == nil || !strings.HasPrefix(r.err.Error(), prefix+c.want) {
				t.Fatalf("rm:\n%v\nwant the error to begin %q", r, prefix+c.want)
			}
			if r.driverSaid("was not found") || strings.Contains(r.stdout, "Successfully removed") {
				t.Errorf("a failed task fetch counted as done:\n%v", r)
			}
			if !w.stored("m1") {
				t.Fatal("the host forgot a machine that is still in the cloud")
			}
			if _, ok := w.sim.Entity("publicipaddresses", rec.PublicIpId); ok != c.addressKept {
				t.Errorf("public IP held = %v, want %v", ok, c.addressKept)
			}
			if _, ok := w.sim.Entity("instances", rec.Id); !ok {
				t.Error("the instance is gone, though its destroy was never seen done")
			}
			w.sim.ClearFaults()
			again := w.mustRun("rm", "-y", "m1")
			if c.releaseIsDone != again.driverSaid("Public IP was not found, assuming it was already deleted...") {
				t.Errorf("second rm:\n%v", again)
			}
			if _, ok := w.sim.Entity("instances", rec.Id); ok || w.stored("m1") {
				t.Errorf("the second rm left the instance (%v) or the machine (%v)", ok, w.stored("m1"))
			}
		})
	}
}

// A create whose instance task cannot be fetched fails and says why; the machine stays in the
// store with no instance recorded, and nothing is made for it.
func TestCreateFailsWhenItsTaskFetchFails(t *testing.T) {
	t.Parallel()
	const prefix = "Error creating machine: Error creating the new instance m1: "
	cases := []struct {
		name  string
		fault simulator.Fault
		want  string
	}{
		{"500 with no errors", simulator.Fault{Kind: simulator.FaultEmptyErrors, EntityType: "tasks", Operation: "get"},
			"Unexpected. Received status 500 Internal Server Error but no errors in response body"},
		{"404 with errors", simulator.Fault{Kind: simulator.FaultError, EntityType: "tasks", Operation: "get", Status: 404},
			"[ERROR] Received HTTP status code 404\n"},
	}
	for _, c := range cases {
		c := c
		t.Run(c.name, func(t *testing.T) {
			t.Parallel()
			w := newWorld(t, simulator.Config{TaskPolls: 1})
			if err := w.sim.AddFault(c.fault); err != nil {
				t.Fatal(err)
			}
			r := w.create("m1")
			if r.err == nil || !strings.HasPrefix(r.err.Error(), prefix+c.want) {
				t.Fatalf("create:\n%v\nwant the error to begin %q", r, prefix+c.want)
			}
			if !w.stored("m1") {
				t.Fatal("the failed machine is not in the store")
			}
			if rec := w.record("m1"); rec.Id != "" || rec.PrivateIp != "" || rec.AdditionalVolumeId != "" {
				t.Errorf("record after the failed create: %+v", rec)
			}
			for _, req := range w.sim.Requests() {
				switch req.EntityType {
				case "volumes", "publicipaddresses", "portforwardingrules":
					t.Errorf("a request after the instance failed: %s %s", req.Method, req.Target)
				}
			}
		})
	}
}
