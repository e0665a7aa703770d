package main

import (
	"bytes"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"net/http"
	"net/url"
	"strings"
	"time"
)

// client speaks to the API over one kept-alive connection for the whole process: Go's default
// transport, which reads proxies from the environment and trusts the system store plus
// SSL_CERT_FILE and SSL_CERT_DIR.
type client struct {
	base, key, code, env string
}

var httpClient = &http.Client{}

type apiError struct {
	ErrorCode string                 `json:"errorCode"`
	Message   string                 `json:"message"`
	Context   map[string]interface{} `json:"context"`
}

type envelope struct {
	TaskID     string          `json:"taskId"`
	TaskStatus string          `json:"taskStatus"`
	Data       json.RawMessage `json:"data"`
	Errors     []apiError      `json:"errors"`
	status     int
}

// errorResponse is a reply outside 2xx, or a task that failed in its first reply.
type errorResponse struct{ envelope }

func (e *errorResponse) Error() string {
	var b strings.Builder
	fmt.Fprintf(&b, "[ERROR] Received HTTP status code %d\n", e.status)
	for _, x := range e.Errors {
		ctx, _ := json.Marshal(x.Context)
		fmt.Fprintf(&b, "[ERROR] Error Code: %s, Message: %s, Context: %s\n", x.ErrorCode, x.Message, ctx)
	}
	return b.String()
}

// notFound is the already-gone test of removal: an error response with status 404.
func notFound(err error) bool {
	var e *errorResponse
	return errors.As(err, &e) && e.status == http.StatusNotFound
}

// do makes one request and decodes the reply's envelope.
func (c *client) do(method, endpoint string, body []byte, options map[string]string) (*envelope, error) {
	q := url.Values{}
	for k, v := range options {
		q.Set(k, v)
	}
	target := c.base + "/" + strings.Trim(endpoint, "/") + "?" + q.Encode()
	var rd io.Reader
	if body != nil {
		rd = bytes.NewReader(body)
	}
	req, err := http.NewRequest(method, target, rd)
	if err != nil {
		return nil, err
	}
	req.Header.Set("VT-Api-Key", c.key)
	req.Header.Set("Content-Type", "application/json")
	resp, err := httpClient.Do(req)
	if err != nil {
		return nil, err
	}
	defer resp.Body.Close()
	raw, err := io.ReadAll(resp.Body)
	if err != nil {
		return nil, err
	}
	var members map[string]json.RawMessage
	_ = json.Unmarshal(raw, &members)
	env := &envelope{status: resp.StatusCode}
	_ = json.Unmarshal(members["taskId"], &env.TaskID)
	_ = json.Unmarshal(members["taskStatus"], &env.TaskStatus)
	env.Data = members["data"]
	errs, hasErrors := members["errors"]
	if hasErrors {
		_ = json.Unmarshal(errs, &env.Errors)
	} else if resp.StatusCode < 200 || resp.StatusCode > 299 {
		return nil, fmt.Errorf("Unexpected. Received status %s but no errors in response body", resp.Status)
	}
	return env, nil
}

func (c *client) endpoint(entity, id string) string {
	e := "/services/" + c.code + "/" + c.env + "/" + entity
	if id != "" {
		e += "/" + id
	}
	return e
}

// read is a get or a list: the reply's data.
func (c *client) read(entity, id string, options map[string]string) ([]byte, error) {
	env, err := c.do("GET", c.endpoint(entity, id), nil, options)
	if err != nil {
		return nil, err
	}
	if env.status < 200 || env.status > 299 {
		return nil, &errorResponse{*env}
	}
	return env.Data, nil
}

// change is a create, delete or action; it returns when the task has ended.
func (c *client) change(method, entity, id string, body []byte, options map[string]string) ([]byte, error) {
	env, err := c.do(method, c.endpoint(entity, id), body, options)
	if err != nil {
		return nil, err
	}
	if env.status < 200 || env.status > 299 {
		return nil, &errorResponse{*env}
	}
	switch {
	case strings.EqualFold(env.TaskStatus, "SUCCESS"):
		return env.Data, nil
	case strings.EqualFold(env.TaskStatus, "FAILED"):
		return nil, &errorResponse{*env}
	}
	return c.poll(env.TaskID)
}

// poll fetches the task at once and then once a second until it is no longer pending.
func (c *client) poll(id string) ([]byte, error) {
	tick := time.NewTicker(time.Second)
	defer tick.Stop()
	for {
		env, err := c.do("GET", "tasks/"+id, nil, nil)
		if err != nil {
			return nil, err
		}
		if len(env.Errors) > 0 {
			return nil, &errorResponse{*env}
		}
		var t struct {
			ID     string          `json:"id"`
			Status string          `json:"status"`
			Result json.RawMessage `json:"result"`
		}
		_ = json.Unmarshal(env.Data, &t)
		switch {
		case strings.EqualFold(t.Status, "PENDING"):
			<-tick.C
			continue
		case strings.EqualFold(t.Status, "FAILED"):
			return nil, fmt.Errorf("Task id=%s failed", t.ID)
		}
		return t.Result, nil
	}
}
