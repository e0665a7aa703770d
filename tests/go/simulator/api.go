// The API paths: authentication, routing of entity, task and configuration paths, the reply
// envelope and the injected faults.
package simulator

import (
	"bufio"
	"bytes"
	"crypto/tls"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"net"
	"net/http"
	"strconv"
	"strings"
	"time"
)

// maxBody bounds a request body; the driver's largest body is an instance request of a few KB.
const maxBody = 1 << 20

// apiErrorEntry is one member of the "errors" list.
type apiErrorEntry struct {
	Code    string         `json:"errorCode"`
	Message string         `json:"message"`
	Context map[string]any `json:"context,omitempty"`
}

// apiError is a refused request: the HTTP status and its error list.
type apiError struct {
	Status int
	Errors []apiErrorEntry
}

func newAPIError(status int, code, message string, context map[string]any) *apiError {
	return &apiError{Status: status, Errors: []apiErrorEntry{{Code: code, Message: message, Context: context}}}
}

func notFound(kind, id string) *apiError {
	return newAPIError(http.StatusNotFound, "NOT_FOUND", "No "+kind+" with id "+id, map[string]any{"id": id, "entityType": kind})
}

func badRequest(message string, context map[string]any) *apiError {
	return newAPIError(http.StatusBadRequest, "BAD_REQUEST", message, context)
}

func writeJSON(w http.ResponseWriter, status int, v any) {
	data, err := json.Marshal(v)
	if err != nil {
		status = http.StatusInternalServerError
		data = []byte(`{"errors":[{"errorCode":"INTERNAL","message":"reply did not encode"}]}`)
	}
	w.Header().Set("Content-Type", "application/json")
	w.WriteHeader(status)
	w.Write(data)
}

func writeAPIError(w http.ResponseWriter, e *apiError) {
	writeJSON(w, e.Status, map[string]any{"errors": e.Errors})
}

func writeError(w http.ResponseWriter, status int, code, message string, context map[string]any) {
	writeAPIError(w, newAPIError(status, code, message, context))
}

var configCollections = []string{"environments", "users", "services/connections", "organizations"}

var entityTypes = []string{"instances", "volumes", "templates", "computeofferings", "diskofferings",
	"networks", "vpcs", "vpcofferings", "networkofferings", "publicipaddresses", "networkacls",
	"networkaclrules", "zones", "portforwardingrules", "loadbalancerrules"}

func knownCollection(kind string) bool {
	for _, k := range entityTypes {
		if k == kind {
			return true
		}
	}
	return isConfig(kind)
}

// route is what an API path names.
type route struct {
	kind   string // entity type, "tasks" or configuration collection
	config bool   // a configuration collection: no scope, no tasks
	code   string
	env    string
	id     string
	hasID  bool
}

func parseRoute(path string) (route, bool) {
	if !strings.HasPrefix(path, "/v1/") {
		return route{}, false
	}
	rest := strings.TrimPrefix(path, "/v1/")
	segs := strings.Split(rest, "/")
	for _, s := range segs {
		if s == "" {
			return route{}, false
		}
	}
	withID := func(r route, tail []string) (route, bool) {
		switch len(tail) {
		case 0:
			return r, true
		case 1:
			r.id, r.hasID = tail[0], true
			return r, true
		}
		return route{}, false
	}
	switch {
	case segs[0] == "tasks" && len(segs) == 2:
		return route{kind: "tasks", id: segs[1], hasID: true}, true
	case segs[0] == "services" && len(segs) >= 2 && segs[1] == "connections":
		return withID(route{kind: "services/connections", config: true}, segs[2:])
	case segs[0] == "services" && len(segs) >= 4:
		if !knownCollection(segs[3]) || isConfig(segs[3]) {
			return route{}, false
		}
		return withID(route{kind: segs[3], code: segs[1], env: segs[2]}, segs[4:])
	case isConfig(segs[0]):
		return withID(route{kind: segs[0], config: true}, segs[1:])
	}
	return route{}, false
}

func isConfig(kind string) bool {
	for _, k := range configCollections {
		if k == kind {
			return true
		}
	}
	return false
}

// operationOf names the request the way faults select it.
func operationOf(method string, r route, action string) (string, *apiError) {
	switch {
	case method == http.MethodGet && action == "":
		if r.hasID {
			return "get", nil
		}
		return "list", nil
	case method == http.MethodPost && action != "":
		return action, nil
	case method == http.MethodPost && !r.hasID:
		return "create", nil
	case method == http.MethodPut && r.hasID && action == "":
		return "update", nil
	case method == http.MethodDelete && r.hasID && action == "":
		return "delete", nil
	}
	return "", newAPIError(http.StatusMethodNotAllowed, "METHOD_NOT_ALLOWED",
		method+" is not supported on this path", map[string]any{"method": method})
}

// apiRequest is what an API request asks for.
type apiRequest struct {
	route
	routed    bool
	operation string
	opErr     *apiError
	query     map[string]string // the options, "operation" of a POST taken out
}

func parseRequest(r *http.Request) apiRequest {
	var req apiRequest
	req.route, req.routed = parseRoute(r.URL.Path)
	req.query = map[string]string{}
	for k, v := range r.URL.Query() {
		req.query[k] = v[0]
	}
	action := ""
	if r.Method == http.MethodPost {
		action = req.query["operation"]
		delete(req.query, "operation")
	}
	req.operation, req.opErr = operationOf(r.Method, req.route, action)
	return req
}

func (s *Server) serveHTTP(w http.ResponseWriter, r *http.Request) {
	body, readErr := io.ReadAll(io.LimitReader(r.Body, maxBody+1))
	info, _ := r.Context().Value(connKey{}).(*connInfo)
	if r.URL.Path == "/_sim" || strings.HasPrefix(r.URL.Path, "/_sim/") {
		s.mu.Lock()
		if info != nil && !info.counted {
			info.counted = true
			s.conns.Control++
		}
		s.mu.Unlock()
		s.serveControl(w, r, body)
		return
	}

	s.mu.Lock()
	defer s.mu.Unlock()
	if info != nil {
		info.counted = true
	}
	if s.cfg.Trace != nil {
		tw := &tracingWriter{ResponseWriter: w, status: http.StatusOK}
		defer func() { fmt.Fprintf(s.cfg.Trace, "%s %s %s\n", r.Method, r.RequestURI, tw.outcome()) }()
		w = tw
	}
	req := parseRequest(r)
	entry := Request{Method: r.Method, Target: r.RequestURI, Header: r.Header.Clone(), Body: string(body), Time: time.Now()}
	if req.routed {
		entry.EntityType, entry.Operation = req.kind, req.operation
	}
	s.requests = append(s.requests, entry)

	switch {
	case readErr != nil:
		writeError(w, http.StatusBadRequest, "BAD_REQUEST", "The request body could not be read", nil)
	case len(body) > maxBody:
		writeError(w, http.StatusRequestEntityTooLarge, "TOO_LARGE", "The request body is too large", nil)
	case !s.checkKey(r.Header.Get("VT-Api-Key")):
		// The key's value never appears in a reply.
		writeError(w, http.StatusUnauthorized, "UNAUTHORIZED", "Missing or invalid API key in the VT-Api-Key header", nil)
	case !req.routed:
		writeError(w, http.StatusNotFound, "NOT_FOUND", "No API path "+r.URL.Path, map[string]any{"path": r.URL.Path})
	case req.opErr != nil:
		writeAPIError(w, req.opErr)
	default:
		s.dispatch(w, r, req, body)
	}
}

func (s *Server) dispatch(w http.ResponseWriter, r *http.Request, req apiRequest, body []byte) {
	fault := s.takeFault(r.RemoteAddr, req.kind, req.operation, body)
	if fault != nil && s.injectImmediate(w, fault) {
		return
	}
	switch {
	case req.kind == "tasks":
		s.serveTask(w, r, req.id)
	case req.config:
		s.serveConfig(w, req.route, req.operation, body, req.query)
	case req.code != s.cfg.ServiceCode || req.env != s.cfg.Environment:
		writeError(w, http.StatusNotFound, "NOT_FOUND", "No environment "+req.env+" for service "+req.code,
			map[string]any{"serviceCode": req.code, "environmentName": req.env})
	default:
		s.serveEntity(w, r, req.route, req.operation, body, req.query, fault)
	}
}

// tracingWriter notes the reply status for the trace; it lets a drop fault take the
// connection.
type tracingWriter struct {
	http.ResponseWriter
	status  int
	dropped bool
}

func (t *tracingWriter) WriteHeader(status int) {
	t.status = status
	t.ResponseWriter.WriteHeader(status)
}

func (t *tracingWriter) Hijack() (net.Conn, *bufio.ReadWriter, error) {
	hj, ok := t.ResponseWriter.(http.Hijacker)
	if !ok {
		return nil, nil, errors.New("connection cannot be taken over")
	}
	t.dropped = true
	return hj.Hijack()
}

func (t *tracingWriter) outcome() string {
	if t.dropped {
		return "dropped"
	}
	return strconv.Itoa(t.status)
}

// injectImmediate answers a request with the fault when the fault replaces the reply.
func (s *Server) injectImmediate(w http.ResponseWriter, f *Fault) bool {
	switch f.Kind {
	case FaultError:
		writeError(w, f.Status, "SIMULATED_FAILURE", "Simulated failure of the API", map[string]any{"simulated": true})
	case FaultEmptyErrors:
		writeJSON(w, f.Status, map[string]any{"errors": []any{}})
	case FaultHTML404:
		w.Header().Set("Content-Type", "text/html; charset=utf-8")
		w.WriteHeader(http.StatusNotFound)
		io.WriteString(w, "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"+
			"<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p></body></html>\n")
	case FaultDrop:
		hj, ok := w.(http.Hijacker)
		if !ok {
			writeError(w, http.StatusInternalServerError, "INTERNAL", "connection could not be dropped", nil)
			return true
		}
		conn, _, err := hj.Hijack()
		if err != nil {
			return true
		}
		// Close the TCP socket under the TLS session: the client sees the connection end
		// with no reply and no close alert.
		if tc, ok := conn.(*tls.Conn); ok {
			tc.NetConn().Close()
		} else {
			conn.Close()
		}
	default:
		return false
	}
	return true
}

// decodeBody reads a changing request's body: empty means an empty object.
func decodeBody(body []byte) (Entity, *apiError) {
	if len(bytes.TrimSpace(body)) == 0 {
		return Entity{}, nil
	}
	dec := json.NewDecoder(bytes.NewReader(body))
	dec.UseNumber()
	var e Entity
	if err := dec.Decode(&e); err != nil || e == nil {
		return nil, badRequest("The request body is not a JSON object", nil)
	}
	return e, nil
}

// serveRead answers a list or a read of one record and tells whether the request was one.
func (s *Server) serveRead(w http.ResponseWriter, rt route, operation string, query map[string]string) bool {
	switch operation {
	case "list":
		writeJSON(w, http.StatusOK, listReply(s.store.list(rt.kind, matchesFilters(query))))
	case "get":
		e, ok := s.store.get(rt.kind, rt.id)
		if !ok {
			writeAPIError(w, notFound(rt.kind, rt.id))
			return true
		}
		writeJSON(w, http.StatusOK, map[string]any{"data": s.observe(rt.kind, e)})
	default:
		return false
	}
	return true
}

func (s *Server) serveConfig(w http.ResponseWriter, rt route, operation string, body []byte, query map[string]string) {
	if s.serveRead(w, rt, operation, query) {
		return
	}
	if rt.kind != "environments" {
		writeError(w, http.StatusMethodNotAllowed, "METHOD_NOT_ALLOWED", rt.kind+" are read-only", nil)
		return
	}
	in, apiErr := decodeBody(body)
	if apiErr != nil {
		writeAPIError(w, apiErr)
		return
	}
	var apply effect
	switch operation {
	case "create", "update", "delete":
		apply, apiErr = s.plan(rt.kind, operation, rt.id, in)
	default:
		apiErr = badRequest("Unknown operation "+operation, nil)
	}
	if apiErr != nil {
		writeAPIError(w, apiErr)
		return
	}
	// Configuration calls finish in one reply; there is no task to follow.
	result, apiErr := apply()
	if apiErr != nil {
		writeAPIError(w, apiErr)
		return
	}
	writeJSON(w, http.StatusOK, map[string]any{"data": result})
}

func listReply(items []Entity) map[string]any {
	return map[string]any{"data": items, "metadata": map[string]any{"recordCount": len(items)}}
}

// merge copies the members of in over e, except the ID.
func merge(e, in Entity) {
	for k, v := range in {
		if k != "id" {
			e[k] = v
		}
	}
}

func (s *Server) serveEntity(w http.ResponseWriter, r *http.Request, rt route, operation string, body []byte,
	query map[string]string, fault *Fault) {
	if s.serveRead(w, rt, operation, query) {
		return
	}
	if len(bytes.TrimSpace(body)) > 0 && !strings.HasPrefix(r.Header.Get("Content-Type"), "application/json") {
		writeError(w, http.StatusUnsupportedMediaType, "UNSUPPORTED_MEDIA_TYPE", "Request bodies must be application/json", nil)
		return
	}
	in, apiErr := decodeBody(body)
	if apiErr != nil {
		writeAPIError(w, apiErr)
		return
	}
	apply, apiErr := s.plan(rt.kind, operation, rt.id, in)
	if apiErr != nil {
		writeAPIError(w, apiErr)
		return
	}
	s.startTask(w, rt.kind, operation, fault, apply)
}
