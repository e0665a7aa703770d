package main

import (
	"bufio"
	"crypto/tls"
	"crypto/x509"
	"io"
	"net/http"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"testing"
)

func buildSim(t *testing.T) string {
	t.Helper()
	bin := filepath.Join(t.TempDir(), "vantro-sim")
	if out, err := exec.Command("go", "build", "-o", bin, ".").CombinedOutput(); err != nil {
		t.Fatalf("build: %v\n%s", err, out)
	}
	return bin
}

// The binary prints the base URL and the CA file, serves the API with the given key and
// faults, and exits with status 0 once its standard input closes.
func TestBinaryServesUntilStdinCloses(t *testing.T) {
	bin := buildSim(t)
	caFile := filepath.Join(t.TempDir(), "ca.pem")
	cmd := exec.Command(bin, "-key", "bin-key", "-ca-file", caFile,
		"-fault", "kind=error,type=zones,op=list,status=503,once")
	stdin, _ := cmd.StdinPipe()
	stdout, _ := cmd.StdoutPipe()
	if err := cmd.Start(); err != nil {
		t.Fatal(err)
	}
	defer cmd.Process.Kill()
	lines := bufio.NewScanner(stdout)
	var out []string
	for len(out) < 2 && lines.Scan() {
		out = append(out, lines.Text())
	}
	if len(out) != 2 || !strings.HasPrefix(out[0], "https://127.0.0.1:") || !strings.HasSuffix(out[0], "/v1") || out[1] != caFile {
		t.Fatalf("first lines: %q", out)
	}
	pem, err := os.ReadFile(caFile)
	if err != nil {
		t.Fatal(err)
	}
	pool := x509.NewCertPool()
	pool.AppendCertsFromPEM(pem)
	client := &http.Client{Transport: &http.Transport{TLSClientConfig: &tls.Config{RootCAs: pool}}}
	get := func() int {
		req, _ := http.NewRequest("GET", out[0]+"/services/compute-sim/sandbox/zones?", nil)
		req.Header.Set("VT-Api-Key", "bin-key")
		resp, err := client.Do(req)
		if err != nil {
			t.Fatalf("GET zones: %v", err)
		}
		io.Copy(io.Discard, resp.Body)
		resp.Body.Close()
		return resp.StatusCode
	}
	if first, second := get(), get(); first != 503 || second != 200 {
		t.Fatalf("zones with a once fault: %d then %d", first, second)
	}
	stdin.Close()
	if err := cmd.Wait(); err != nil {
		t.Fatalf("exit after stdin closed: %v", err)
	}
}

func TestBinaryRefusesBadFlags(t *testing.T) {
	bin := buildSim(t)
	for _, args := range [][]string{{}, {"-key", "k", "-fault", "kind=melt"}} {
		cmd := exec.Command(bin, args...)
		cmd.Env = append(os.Environ(), "VANTRO_SIM_API_KEY=")
		out, err := cmd.CombinedOutput()
		if exit, ok := err.(*exec.ExitError); !ok || exit.ExitCode() == 0 || len(out) == 0 {
			t.Fatalf("%v: %v %s", args, err, out)
		}
	}
}
