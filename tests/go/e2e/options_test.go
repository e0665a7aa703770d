package e2e

import (
	"bytes"
	"crypto/ed25519"
	"crypto/rand"
	"crypto/x509"
	"encoding/base64"
	"encoding/binary"
	"encoding/json"
	"encoding/pem"
	"io"
	"mime"
	"mime/multipart"
	"os"
	"path/filepath"
	"strings"
	"testing"

	"vantro.test/simulator"
)

// instanceRequest is the body of the one instance request the world's API saw for a machine.
func instanceRequest(t *testing.T, w *world, name string) map[string]any {
	t.Helper()
	for _, r := range w.requestsTo("POST", w.entityPath("instances")) {
		var body map[string]any
		if err := json.Unmarshal([]byte(r.Body), &body); err != nil {
			t.Fatalf("instance request %s: %v", r.Body, err)
		}
		if body["name"] == name {
			return body
		}
	}
	t.Fatalf("no instance request for %s", name)
	return nil
}

func writeFile(t *testing.T, path, content string, mode os.FileMode) string {
	t.Helper()
	if err := os.WriteFile(path, []byte(content), mode); err != nil {
		t.Fatal(err)
	}
	return path
}

func TestUserDataWithoutADataDisk(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	// No final line feed, a blank line, a carriage return and text beyond ASCII: all of it goes.
	const script = "#!/bin/sh\r\n\ndocker pull registry.example/cache:latest # Grüße"
	file := writeFile(t, filepath.Join(t.TempDir(), "boot.sh"), script, 0o644)
	r := w.create("u1", "--vantro-userdata", file)
	if r.err != nil {
		t.Fatalf("create:\n%v", r)
	}
	if got := instanceRequest(t, w, "u1")["userData"]; got != script {
		t.Errorf("userData %q, want the file byte for byte", got)
	}
	if rec := w.record("u1"); rec.UserDataFile != file {
		t.Errorf("record's UserDataFile %q, want %q", rec.UserDataFile, file)
	}
}

// With a data disk the instance gets one multi-part document: the data-disk document that a
// machine without user data gets, then the user's file, each part as it was.
func TestUserDataWithADataDisk(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	disk := []string{"--vantro-additional-disk-offering", simulator.DiskFixedID}
	w.mustRun(w.createArgs("plain", disk...)...)
	diskDoc, _ := instanceRequest(t, w, "plain")["userData"].(string)
	if !strings.HasPrefix(diskDoc, "#cloud-config\n") {
		t.Fatalf("data-disk document %q", diskDoc)
	}

	const config = "#cloud-config\nruncmd:\n  - [ sh, -c, 'mount /cache' ]\n"
	file := writeFile(t, filepath.Join(t.TempDir(), "user.yml"), config, 0o644)
	w.mustRun(w.createArgs("both", append(disk, "--vantro-userdata", file)...)...)
	doc, _ := instanceRequest(t, w, "both")["userData"].(string)

	head, body, ok := strings.Cut(doc, "\n\n")
	if !ok {
		t.Fatalf("no headers in %q", doc)
	}
	mediaType, params, err := mime.ParseMediaType(strings.TrimPrefix(strings.Split(head, "\n")[0], "Content-Type: "))
	if err != nil || mediaType != "multipart/mixed" || !strings.Contains(head, "MIME-Version: 1.0") {
		t.Fatalf("document headers %q (%v)", head, err)
	}
	if strings.Contains(diskDoc, params["boundary"]) || strings.Contains(config, params["boundary"]) {
		t.Errorf("the boundary %q occurs in a part", params["boundary"])
	}
	type part struct{ contentType, body string }
	var parts []part
	mr := multipart.NewReader(strings.NewReader(body), params["boundary"])
	for {
		p, err := mr.NextPart()
		if err == io.EOF {
			break
		}
		if err != nil {
			t.Fatalf("part %d: %v\n%s", len(parts), err, doc)
		}
		b, _ := io.ReadAll(p)
		parts = append(parts, part{p.Header.Get("Content-Type"), string(b)})
	}
	want := []part{
		{`text/cloud-config; charset="us-ascii"`, diskDoc},
		{`text/cloud-config; charset="us-ascii"`, config},
	}
	if len(parts) != len(want) {
		t.Fatalf("%d parts, want %d:\n%s", len(parts), len(want), doc)
	}
	for i := range want {
		if parts[i] != want[i] {
			t.Errorf("part %d: %q\n%q\nwant %q\n%q", i, parts[i].contentType, parts[i].body, want[i].contentType, want[i].body)
		}
	}
}

func TestOpenPortsMadeInOrderAndGoneAfterRm(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	r := w.create("ports", "--vantro-open-port", "8080", "--vantro-open-port", "53/udp")
	if r.err != nil {
		t.Fatalf("create:\n%v", r)
	}
	if got := strings.Join(ruleRequests(w), ", "); got != "TCP 22->22, TCP 2376->2376, TCP 8080->8080, UDP 53->53" {
		t.Errorf("rule requests %s", got)
	}
	rec := w.record("ports")
	if strings.Join(rec.OpenPorts, " ") != "8080/tcp 53/udp" {
		t.Errorf("record's OpenPorts %q", rec.OpenPorts)
	}
	if got := rulePorts(w, rec.PublicIpId); strings.Join(got, " ") != "22 2376 8080 53" {
		t.Errorf("forwarded ports %v", got)
	}
	for _, line := range []string{"Creating port forwarding rule for port 8080/tcp ...", "Creating port forwarding rule for port 53/udp ..."} {
		if !strings.Contains(r.stdout, "(ports) "+line+"\n") {
			t.Errorf("create output lacks %q:\n%v", line, r)
		}
	}

	w.mustRun("rm", "-y", "ports")
	if got := w.sim.Entities("portforwardingrules"); len(got) != 0 {
		t.Errorf("rules left after rm: %v", got)
	}
	if _, ok := w.sim.Entity("publicipaddresses", rec.PublicIpId); ok {
		t.Error("the public IP survived rm")
	}

	// The variable takes the values separated by commas, as the host reads any list variable.
	w.sim.ResetLog()
	w.env["VANTRO_OPEN_PORT"] = "9000/tcp,9001/udp"
	w.mustRun(w.createArgs("from-env")...)
	if got := strings.Join(ruleRequests(w), ", "); got != "TCP 22->22, TCP 2376->2376, TCP 9000->9000, UDP 9001->9001" {
		t.Errorf("rule requests from the variable %s", got)
	}
}

// ownKeyPair writes an ed25519 key as PKCS #8 PEM with its authorized-keys line beside it.
func ownKeyPair(t *testing.T, dir string) (path, private, public string) {
	t.Helper()
	pub, priv, err := ed25519.GenerateKey(rand.Reader)
	if err != nil {
		t.Fatal(err)
	}
	der, err := x509.MarshalPKCS8PrivateKey(priv)
	if err != nil {
		t.Fatal(err)
	}
	private = string(pem.EncodeToMemory(&pem.Block{Type: "PRIVATE KEY", Bytes: der}))
	var blob bytes.Buffer
	for _, field := range [][]byte{[]byte("ssh-ed25519"), pub} {
		binary.Write(&blob, binary.BigEndian, uint32(len(field)))
		blob.Write(field)
	}
	public = "ssh-ed25519 " + base64.StdEncoding.EncodeToString(blob.Bytes()) + " runner@ci\n"
	path = writeFile(t, filepath.Join(dir, "id_ed25519"), private, 0o600)
	writeFile(t, path+".pub", public, 0o644)
	return path, private, public
}

func TestOwnKeyCopiedIntoTheStore(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	path, private, public := ownKeyPair(t, t.TempDir())
	r := w.create("own", "--vantro-ssh-key-path", path)
	if r.err != nil {
		t.Fatalf("create:\n%v", r)
	}
	keyPath := filepath.Join(w.store, "machines", "own", "id_rsa")
	for _, f := range []struct {
		path, want string
		mode       os.FileMode
	}{{keyPath, private, 0o600}, {keyPath + ".pub", public, 0o644}} {
		data, err := os.ReadFile(f.path)
		if err != nil || string(data) != f.want {
			t.Errorf("%s: %q (%v), want the user's file", f.path, data, err)
		}
		if st, err := os.Stat(f.path); err != nil || st.Mode().Perm() != f.mode {
			t.Errorf("%s: mode %v (%v), want %v", f.path, st.Mode().Perm(), err, f.mode)
		}
	}
	if got := instanceRequest(t, w, "own")["publicKey"]; got != public {
		t.Errorf("publicKey %q, want the user's public key", got)
	}
	if rec := w.record("own"); rec.OwnSshKeyPath != path || rec.SSHKeyPath != keyPath {
		t.Errorf("record's key paths %q %q", rec.OwnSshKeyPath, rec.SSHKeyPath)
	}
	if !strings.Contains(r.stdout, "(key "+keyPath+")") {
		t.Errorf("the host was not told the store's key:\n%v", r)
	}
}

// Every refusal of the three options comes before any request, with a text that names the value
// or the file; nothing is stored.
func TestLaterOptionErrorsSendNothing(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	dir := t.TempDir()
	big := writeFile(t, filepath.Join(dir, "big"), strings.Repeat("#", 64*1024+1), 0o644)
	latin1 := writeFile(t, filepath.Join(dir, "latin1"), "#!/bin/sh\necho caf\xe9\n", 0o644)
	notKey := writeFile(t, filepath.Join(dir, "not-a-key"), "ssh-rsa AAAA\n", 0o600)
	noPub := writeFile(t, filepath.Join(dir, "no-pub"), "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n", 0o600)
	const flagsErr = "Error setting machine configuration from flags provided: "
	cases := []struct {
		name  string
		extra []string
		want  string
	}{
		{"user data file missing", []string{"--vantro-userdata", filepath.Join(dir, "gone")},
			"Error reading the user data file: open " + filepath.Join(dir, "gone") + ": No such file or directory"},
		{"user data file over 64 KiB", []string{"--vantro-userdata", big},
			"Error reading the user data file: " + big + " is larger than 65536 bytes"},
		{"user data file not UTF-8", []string{"--vantro-userdata", latin1},
			"Error reading the user data file: " + latin1 + " is not UTF-8 text"},
		{"user data file a directory", []string{"--vantro-userdata", dir},
			"Error reading the user data file: " + dir + " is not a regular file"},
		{"port malformed", []string{"--vantro-open-port", "8080/sctp"},
			`Invalid --vantro-open-port value "8080/sctp": want PORT, PORT/tcp or PORT/udp`},
		{"port range", []string{"--vantro-open-port", "8080-8090"},
			`Invalid --vantro-open-port value "8080-8090": want PORT, PORT/tcp or PORT/udp`},
		{"port zero", []string{"--vantro-open-port", "0"},
			`Invalid --vantro-open-port value "0": the port must be from 1 to 65535`},
		{"port too high", []string{"--vantro-open-port", "65536/udp"},
			`Invalid --vantro-open-port value "65536/udp": the port must be from 1 to 65535`},
		{"the SSH port", []string{"--vantro-open-port", "22"},
			`Invalid --vantro-open-port value "22": the driver forwards 22/tcp for SSH already`},
		{"the Docker port", []string{"--vantro-open-port", "2376/tcp"},
			`Invalid --vantro-open-port value "2376/tcp": the driver forwards 2376/tcp for Docker already`},
		{"the swarm port of a swarm master", []string{"--swarm-master", "--vantro-open-port", "3376"},
			`Invalid --vantro-open-port value "3376": the driver forwards 3376/tcp for swarm already`},
		{"a port twice", []string{"--vantro-open-port", "8080", "--vantro-open-port", "8080/tcp"},
			`Invalid --vantro-open-port value "8080/tcp": 8080/tcp is given twice`},
		{"ports with a private address", []string{"--vantro-use-private-ip", "--vantro-open-port", "8080"},
			"--vantro-open-port cannot be used with --vantro-use-private-ip: a machine reached on its private address has no public address to forward ports on"},
		{"key missing", []string{"--vantro-ssh-key-path", filepath.Join(dir, "gone")},
			"Unable to use the SSH key: open " + filepath.Join(dir, "gone") + ": No such file or directory"},
		{"key without its .pub", []string{"--vantro-ssh-key-path", noPub},
			"Unable to use the SSH key: open " + noPub + ".pub: No such file or directory"},
		{"key that is no private key", []string{"--vantro-ssh-key-path", notKey},
			"Unable to use the SSH key: " + notKey + " is not an OpenSSH or PEM private key"},
	}
	for _, c := range cases {
		before := len(w.sim.Requests())
		r := w.create("bad", c.extra...)
		if r.err == nil || r.err.Error() != flagsErr+c.want {
			t.Errorf("%s: got\n%v\nwant the error %q", c.name, r, flagsErr+c.want)
		}
		if sent := w.sim.Requests()[before:]; len(sent) != 0 {
			t.Errorf("%s: %d requests sent, the first %s %s", c.name, len(sent), sent[0].Method, sent[0].Target)
		}
		if w.stored("bad") {
			t.Errorf("%s: the refused machine was stored", c.name)
		}
		if _, err := os.Stat(filepath.Join(w.store, "machines", "bad", "id_rsa")); err == nil {
			t.Errorf("%s: a key was written for the refused machine", c.name)
		}
	}
}

// The host's create help, which it builds from the driver's flags, lists the three options with
// their variables.
func TestCreateHelpListsTheLaterOptions(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	r := w.run("create", "--help", "-d", "vantro")
	for _, want := range []string{
		"-vantro-userdata string", "-vantro-open-port value", "-vantro-ssh-key-path string",
		"-vantro-ssh-user string", "-vantro-use-private-ip",
	} {
		if !strings.Contains(r.stderr, want) {
			t.Errorf("create help lacks %q:\n%v", want, r)
		}
	}
}
