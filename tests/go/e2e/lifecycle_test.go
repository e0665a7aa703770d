package e2e

import (
	"os"
	"path/filepath"
	"regexp"
	"strings"
	"testing"

	"vantro.test/simulator"
)

// One machine with a data disk through its whole life: create, ls, status, ip, url, stop,
// start, restart, kill and rm, each in a driver process of its own, with what the cloud holds
// checked after every step.
func TestLifecycle(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{TaskPolls: 1, StartingGets: 1})

	r := w.create("m1",
		"--vantro-additional-disk-offering", simulator.DiskCustomSizeID,
		"--vantro-additional-disk-size-gb", "50")
	if r.err != nil {
		t.Fatalf("create:\n%v", r)
	}
	rec := w.record("m1")
	for field, v := range map[string]string{"Id": rec.Id, "PrivateIp": rec.PrivateIp, "PrivateIpId": rec.PrivateIpId,
		"PublicIp": rec.PublicIp, "PublicIpId": rec.PublicIpId, "AdditionalVolumeId": rec.AdditionalVolumeId} {
		if v == "" {
			t.Errorf("the stored record has no %s: %+v", field, rec)
		}
	}
	if rec.ApiKey != apiKey || rec.SSHPort != 22 || rec.SSHUser != "vtr-user" ||
		rec.SSHKeyPath != filepath.Join(w.store, "machines", "m1", "id_rsa") || rec.VpcId != simulator.VpcID {
		t.Errorf("stored record %+v: want the key kept, SSH defaults filled and the network's VPC", rec)
	}
	for _, want := range []string{
		"Running pre-create checks...\n", "Creating machine...\n", "Machine \"m1\" is running.\n",
		"SSH: vtr-user@" + rec.PublicIp + ":22 (key " + rec.SSHKeyPath + ")\n",
	} {
		if !strings.Contains(r.stdout, want) {
			t.Errorf("create output lacks %q:\n%v", want, r)
		}
	}
	if !regexp.MustCompile(`(?m)^\(m1\) `).MatchString(r.stdout) {
		t.Errorf("the driver's lines are not relayed under the machine's name:\n%v", r)
	}
	key, err := os.Stat(rec.SSHKeyPath)
	if err != nil || key.Mode().Perm() != 0o600 {
		t.Errorf("private key %s: %v (mode %v), want mode 0600", rec.SSHKeyPath, err, key.Mode().Perm())
	}
	pub, err := os.ReadFile(rec.SSHKeyPath + ".pub")
	if err != nil || !strings.HasPrefix(string(pub), "ssh-rsa ") {
		t.Errorf("public key: %v %q", err, pub)
	}

	// What the cloud holds now.
	inst, ok := w.sim.Entity("instances", rec.Id)
	if !ok || str(inst, "name") != "m1" || str(inst, "ipAddress") != rec.PrivateIp {
		t.Fatalf("instance %s in the cloud: %v", rec.Id, inst)
	}
	if !strings.Contains(str(inst, "userData"), "#cloud-config\n") {
		t.Errorf("the instance with a data disk carries no cloud-config user data: %q", str(inst, "userData"))
	}
	vol, ok := w.sim.Entity("volumes", rec.AdditionalVolumeId)
	if !ok || str(vol, "type") != "data" || str(vol, "instanceId") != rec.Id {
		t.Errorf("data volume %s: %v", rec.AdditionalVolumeId, vol)
	}
	if ip, ok := w.sim.Entity("publicipaddresses", rec.PublicIpId); !ok || str(ip, "ipaddress") != rec.PublicIp {
		t.Errorf("public IP %s: %v", rec.PublicIpId, ip)
	}
	if got := rulePorts(w, rec.PublicIpId); strings.Join(got, " ") != "22 2376" {
		t.Errorf("forwarded ports %v, want 22 2376", got)
	}

	// ls, status, ip, url.
	ls := w.mustRun("ls")
	if !regexp.MustCompile(`(?m)^m1 +vantro +Running +tcp://` + regexp.QuoteMeta(rec.PublicIp) + `:2376 *$`).MatchString(ls.stdout) {
		t.Errorf("ls:\n%v", ls)
	}
	for _, c := range []struct{ cmd, want string }{
		{"status", "Running\n"}, {"ip", rec.PublicIp + "\n"}, {"url", "tcp://" + rec.PublicIp + ":2376\n"},
	} {
		if r := w.mustRun(c.cmd, "m1"); r.answer() != c.want {
			t.Errorf("%s: %q, want %q", c.cmd, r.answer(), c.want)
		}
	}

	// Power: each command leaves the cloud's instance in the state the host waited for.
	for _, step := range []struct {
		cmd, action, state, said string
	}{
		{"stop", "stop", "Stopped", "Machine \"m1\" was stopped."},
		{"start", "start", "Running", "Machine \"m1\" was started."},
		{"restart", "reboot", "Running", "Machine \"m1\" was restarted."},
		{"kill", "stop", "Stopped", "Machine \"m1\" was killed."},
	} {
		before := len(w.requestsTo("POST", "operation="+step.action))
		r := w.mustRun(step.cmd, "m1")
		if !strings.Contains(r.stdout, step.said) {
			t.Errorf("%s output:\n%v", step.cmd, r)
		}
		if n := len(w.requestsTo("POST", "operation="+step.action)) - before; n != 1 {
			t.Errorf("%s sent %d %s requests, want 1", step.cmd, n, step.action)
		}
		if st, _ := w.sim.InstanceState(rec.Id); st != step.state {
			t.Errorf("after %s the instance is %q, want %q", step.cmd, st, step.state)
		}
		if r := w.mustRun("status", "m1"); r.answer() != step.state+"\n" {
			t.Errorf("status after %s: %q", step.cmd, r.answer())
		}
	}
	ls = w.mustRun("ls")
	if !regexp.MustCompile(`(?m)^m1 +vantro +Stopped *$`).MatchString(ls.stdout) {
		t.Errorf("ls of a stopped machine:\n%v", ls)
	}

	// Removal takes the address, the instance and its data volume, and the local machine.
	r = w.mustRun("rm", "-y", "m1")
	if !strings.Contains(r.stdout, "Successfully removed m1\n") {
		t.Errorf("rm output:\n%v", r)
	}
	dels := w.requestsTo("DELETE", w.entityPath("instances/"+rec.Id))
	if len(dels) != 1 || !strings.Contains(dels[0].Body, `"purgeImmediately":true`) ||
		!strings.Contains(dels[0].Body, `"volumeIdsToDelete":["`+rec.AdditionalVolumeId+`"]`) {
		t.Errorf("destroy requests %+v: want one, with purge and the data volume", dels)
	}
	if releases := w.requestsTo("DELETE", w.entityPath("publicipaddresses/"+rec.PublicIpId)); len(releases) != 1 {
		t.Errorf("%d release requests, want 1", len(releases))
	}
	if _, ok := w.sim.Entity("instances", rec.Id); ok {
		t.Error("the instance is still in the cloud after rm")
	}
	if _, ok := w.sim.Entity("volumes", rec.AdditionalVolumeId); ok {
		t.Error("the data volume is still in the cloud after rm")
	}
	if _, ok := w.sim.Entity("publicipaddresses", rec.PublicIpId); ok {
		t.Error("the public IP is still held after rm")
	}
	if _, err := os.Stat(filepath.Join(w.store, "machines", "m1")); !os.IsNotExist(err) {
		t.Errorf("rm left the machine's directory: %v", err)
	}
	if ls := w.mustRun("ls"); strings.Contains(ls.stdout, "m1") {
		t.Errorf("ls after rm:\n%v", ls)
	}
}

// rulePorts gives the public ports forwarded on a public IP, in the order the cloud made them.
func rulePorts(w *world, publicIPID string) []string {
	var ports []string
	for _, r := range w.sim.Entities("portforwardingrules") {
		if str(r, "ipAddressId") == publicIPID {
			ports = append(ports, str(r, "publicPortStart"))
		}
	}
	return ports
}
