// A small API client for the simulator's tests: it trusts the CA file the simulator wrote,
// sends what the driver sends, and follows tasks.
package simulator

import (
	"bytes"
	"crypto/tls"
	"crypto/x509"
	"encoding/json"
	"io"
	"net/http"
	"os"
	"strings"
	"testing"
)

type reply struct {
	Status     int
	TaskID     string
	TaskStatus string
	Data       json.RawMessage
	Errors     []apiErrorEntry
	Raw        string
}

type apiClient struct {
	t    *testing.T
	s    *Server
	http *http.Client
	key  string
}

func startSim(t *testing.T, cfg Config) (*Server, *apiClient) {
	t.Helper()
	s, err := Start(cfg)
	if err != nil {
		t.Fatalf("Start: %v", err)
	}
	t.Cleanup(func() { s.Close() })
	pem, err := os.ReadFile(s.CAFile())
	if err != nil {
		t.Fatalf("CA file: %v", err)
	}
	pool := x509.NewCertPool()
	if !pool.AppendCertsFromPEM(pem) {
		t.Fatalf("CA file holds no certificate")
	}
	client := &http.Client{Transport: &http.Transport{TLSClientConfig: &tls.Config{RootCAs: pool}}}
	t.Cleanup(client.CloseIdleConnections)
	return s, &apiClient{t: t, s: s, http: client, key: s.APIKey()}
}

// do sends one request below the base URL; a nil body sends none.
func (c *apiClient) do(method, endpoint string, body []byte) reply {
	c.t.Helper()
	var rd io.Reader
	if body != nil {
		rd = bytes.NewReader(body)
	}
	req, err := http.NewRequest(method, c.s.URL()+"/"+endpoint, rd)
	if err != nil {
		c.t.Fatalf("request: %v", err)
	}
	req.Header.Set("VT-Api-Key", c.key)
	req.Header.Set("Content-Type", "application/json")
	resp, err := c.http.Do(req)
	if err != nil {
		c.t.Fatalf("%s %s: %v", method, endpoint, err)
	}
	defer resp.Body.Close()
	raw, _ := io.ReadAll(resp.Body)
	r := reply{Status: resp.StatusCode, Raw: string(raw)}
	var env struct {
		TaskID     string          `json:"taskId"`
		TaskStatus string          `json:"taskStatus"`
		Data       json.RawMessage `json:"data"`
		Errors     []apiErrorEntry `json:"errors"`
	}
	if strings.HasPrefix(resp.Header.Get("Content-Type"), "application/json") {
		if err := json.Unmarshal(raw, &env); err != nil {
			c.t.Fatalf("%s %s: reply is not an envelope: %v: %s", method, endpoint, err, raw)
		}
	}
	r.TaskID, r.TaskStatus, r.Data, r.Errors = env.TaskID, env.TaskStatus, env.Data, env.Errors
	return r
}

func (c *apiClient) entityPath(kind string) string {
	return "services/" + c.s.ServiceCode() + "/" + c.s.Environment() + "/" + kind
}

// follow completes a changing request the way the driver does: the data of a SUCCESS reply,
// else task fetches until the task is no longer PENDING. It returns the result and the final
// status.
func (c *apiClient) follow(r reply) (json.RawMessage, string) {
	c.t.Helper()
	if r.Status != http.StatusOK {
		c.t.Fatalf("changing request refused: %d %s", r.Status, r.Raw)
	}
	if r.TaskStatus != StatusPending {
		return r.Data, r.TaskStatus
	}
	for i := 0; i < 100; i++ {
		tr := c.do("GET", "tasks/"+r.TaskID+"?", nil)
		var t struct {
			ID     string          `json:"id"`
			Status string          `json:"status"`
			Result json.RawMessage `json:"result"`
		}
		if err := json.Unmarshal(tr.Data, &t); err != nil || t.ID != r.TaskID {
			c.t.Fatalf("task reply: %v %s", err, tr.Raw)
		}
		if t.Status != StatusPending {
			return t.Result, t.Status
		}
	}
	c.t.Fatalf("task %s still pending after 100 fetches", r.TaskID)
	return nil, ""
}

// change sends a changing request and expects its task to succeed, returning the result.
func (c *apiClient) change(method, endpoint string, body []byte) Entity {
	c.t.Helper()
	result, status := c.follow(c.do(method, endpoint, body))
	if status != StatusSuccess {
		c.t.Fatalf("%s %s: task %s: %s", method, endpoint, status, result)
	}
	return decodeEntity(c.t, result)
}

func (c *apiClient) get(kind, id string) (Entity, reply) {
	c.t.Helper()
	r := c.do("GET", c.entityPath(kind)+"/"+id+"?", nil)
	if r.Status != http.StatusOK {
		return nil, r
	}
	return decodeEntity(c.t, r.Data), r
}

func (c *apiClient) list(kind, query string) []Entity {
	c.t.Helper()
	r := c.do("GET", c.entityPath(kind)+"?"+query, nil)
	if r.Status != http.StatusOK {
		c.t.Fatalf("list %s: %d %s", kind, r.Status, r.Raw)
	}
	var out []Entity
	if err := json.Unmarshal(r.Data, &out); err != nil {
		c.t.Fatalf("list %s: %v", kind, err)
	}
	return out
}

func decodeEntity(t *testing.T, data []byte) Entity {
	t.Helper()
	var e Entity
	if err := json.Unmarshal(data, &e); err != nil {
		t.Fatalf("record: %v: %s", err, data)
	}
	return e
}

func mustJSON(t *testing.T, v any) []byte {
	t.Helper()
	data, err := json.Marshal(v)
	if err != nil {
		t.Fatal(err)
	}
	return data
}

// instanceRequest is the body the driver sends for a machine named name.
func instanceRequest(name string, extra map[string]any) map[string]any {
	body := map[string]any{"name": name, "templateId": TemplateUbuntuID, "computeOfferingId": ComputeFixedID,
		"networkId": NetworkID, "publicKey": "ssh-rsa AAAAB3NzaC1yc2E= \n", "sshKeyName": name,
		"recoveryPoint": map[string]any{}}
	for k, v := range extra {
		body[k] = v
	}
	return body
}
