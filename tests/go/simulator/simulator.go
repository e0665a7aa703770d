// Package simulator is a stateful stand-in for the vantro REST API, served over HTTPS on the
// loopback interface, for the driver's end-to-end tests and the demo.
package simulator

import (
	"context"
	"crypto/subtle"
	"crypto/tls"
	"crypto/x509"
	"errors"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"path/filepath"
	"sync"
	"time"
)

// Config chooses how a simulator behaves. The zero value is usable.
type Config struct {
	// Addr to listen on; "127.0.0.1:0" when empty.
	Addr string
	// APIKey every API request must carry in "VT-Api-Key"; a random one when empty.
	APIKey string
	// ServiceCode and Environment of the one scope served; the defaults when empty.
	ServiceCode string
	Environment string
	// TaskPolls is the number of task fetches a changing request needs: 0 answers SUCCESS in
	// the first reply, N answers PENDING and the Nth fetch of the task reports SUCCESS.
	TaskPolls int
	// StartingGets is how many reads of a starting instance still report "Starting" before it
	// is "Running"; 0 makes a created or started instance "Running" at once.
	StartingGets int
	// Catalog seeds the records; DefaultCatalog of the scope when nil.
	Catalog Catalog
	// Faults active from the start.
	Faults []Fault
	// CAFile is where the CA certificate is written as PEM; a file in a fresh temporary
	// directory when empty.
	CAFile string
	// PlainHTTP serves http:// instead, for clients that cannot be given a CA; the CA file is
	// still written.
	PlainHTTP bool
	// Trace, when set, gets one line per API request: method, target and reply status.
	Trace io.Writer
}

// Request is one logged API request. EntityType and Operation name it as faults select it
// (empty for a path the API does not have); Time is when it arrived.
type Request struct {
	Method     string      `json:"method"`
	Target     string      `json:"target"`
	Header     http.Header `json:"header"`
	Body       string      `json:"body"`
	EntityType string      `json:"entityType"`
	Operation  string      `json:"operation"`
	Time       time.Time   `json:"time"`
}

// ConnStats counts accepted TCP connections; Control counts those opened for the control
// paths, so Accepted-Control are the API clients' connections.
type ConnStats struct {
	Accepted int `json:"accepted"`
	Control  int `json:"control"`
	API      int `json:"api"`
}

// Server is a running simulator.
type Server struct {
	cfg      Config
	listener net.Listener
	http     *http.Server
	auth     *authority
	caFile   string
	tempDir  string
	baseURL  string
	done     chan struct{}
	serveErr error

	mu        sync.Mutex
	store     *store
	tasks     map[string]*task
	taskOrder []string
	faults    []*Fault
	requests  []Request
	conns     ConnStats
	// per-instance count of reads still to report "Starting"
	starting  map[string]int
	privateIP int
	publicIP  int
	// now is the clock slow tasks are measured by; tests replace it
	now func() time.Time
}

type connKey struct{}

type connInfo struct {
	counted bool
}

// Start makes the CA, seeds the catalog and begins serving.
func Start(cfg Config) (*Server, error) {
	if cfg.Addr == "" {
		cfg.Addr = "127.0.0.1:0"
	}
	if cfg.APIKey == "" {
		cfg.APIKey = "sim-" + newID()
	}
	if cfg.ServiceCode == "" {
		cfg.ServiceCode = DefaultServiceCode
	}
	if cfg.Environment == "" {
		cfg.Environment = DefaultEnvironment
	}
	if cfg.TaskPolls < 0 || cfg.StartingGets < 0 {
		return nil, errors.New("task polls and starting gets must not be negative")
	}
	s := &Server{cfg: cfg, store: newStore(), tasks: map[string]*task{}, starting: map[string]int{},
		done: make(chan struct{}), now: time.Now}
	catalog := cfg.Catalog
	if catalog == nil {
		catalog = DefaultCatalog(cfg.ServiceCode, cfg.Environment)
	}
	if err := s.seed(catalog); err != nil {
		return nil, err
	}
	for _, f := range cfg.Faults {
		if err := s.AddFault(f); err != nil {
			return nil, err
		}
	}

	auth, err := newAuthority()
	if err != nil {
		return nil, err
	}
	s.auth = auth
	s.caFile = cfg.CAFile
	if s.caFile == "" {
		dir, err := os.MkdirTemp("", "vantro-sim-")
		if err != nil {
			return nil, err
		}
		s.tempDir = dir
		s.caFile = filepath.Join(dir, "ca.pem")
	}
	if err := os.WriteFile(s.caFile, auth.caPEM, 0o644); err != nil {
		s.removeTemp()
		return nil, err
	}

	ln, err := net.Listen("tcp", cfg.Addr)
	if err != nil {
		s.removeTemp()
		return nil, err
	}
	s.listener = ln
	s.baseURL = s.scheme() + "://" + ln.Addr().String() + "/v1"
	s.http = &http.Server{
		Handler:   http.HandlerFunc(s.serveHTTP),
		TLSConfig: &tls.Config{Certificates: []tls.Certificate{auth.server}, MinVersion: tls.VersionTLS12},
		// HTTP/1.1 only: connections are counted per client, and a dropped connection must
		// be a real TCP close rather than a reset HTTP/2 stream.
		TLSNextProto: map[string]func(*http.Server, *tls.Conn, http.Handler){},
		ConnContext: func(ctx context.Context, c net.Conn) context.Context {
			return context.WithValue(ctx, connKey{}, &connInfo{})
		},
		ConnState: func(c net.Conn, state http.ConnState) {
			if state == http.StateNew {
				s.mu.Lock()
				s.conns.Accepted++
				s.mu.Unlock()
			}
		},
		ReadHeaderTimeout: time.Minute,
	}
	go func() {
		var err error
		if cfg.PlainHTTP {
			err = s.http.Serve(ln)
		} else {
			err = s.http.ServeTLS(ln, "", "")
		}
		if !errors.Is(err, http.ErrServerClosed) {
			s.serveErr = err
		}
		close(s.done)
	}()
	return s, nil
}

func (s *Server) seed(c Catalog) error {
	for kind, records := range c {
		if !knownCollection(kind) {
			return fmt.Errorf("catalog: unknown entity type or collection %q", kind)
		}
		for _, r := range records {
			v, err := normalize(r)
			if err != nil {
				return fmt.Errorf("catalog %s: %w", kind, err)
			}
			e, ok := v.(Entity)
			if !ok {
				return fmt.Errorf("catalog %s: a record is not an object", kind)
			}
			if str(e, "id") == "" {
				e["id"] = newID()
			}
			s.store.put(kind, e)
		}
	}
	return nil
}

func (s *Server) removeTemp() {
	if s.tempDir != "" {
		os.RemoveAll(s.tempDir)
	}
}

// Close stops serving, drops open connections and removes a CA file it made itself.
func (s *Server) Close() error {
	err := s.http.Close()
	<-s.done
	s.removeTemp()
	if err == nil {
		err = s.serveErr
	}
	return err
}

// URL is the API base URL, "https://127.0.0.1:PORT/v1".
func (s *Server) URL() string { return s.baseURL }

// ControlURL is the base of the control paths, "https://127.0.0.1:PORT/_sim".
func (s *Server) ControlURL() string {
	return s.scheme() + "://" + s.listener.Addr().String() + "/_sim"
}

func (s *Server) scheme() string {
	if s.cfg.PlainHTTP {
		return "http"
	}
	return "https"
}

// CAFile is the path of the PEM file holding the CA certificate.
func (s *Server) CAFile() string { return s.caFile }

// CAPEM is the CA certificate in PEM form.
func (s *Server) CAPEM() []byte { return append([]byte(nil), s.auth.caPEM...) }

// APIKey is the key the API paths require.
func (s *Server) APIKey() string { return s.cfg.APIKey }

// ServiceCode and Environment name the scope the entity paths are served under.
func (s *Server) ServiceCode() string { return s.cfg.ServiceCode }
func (s *Server) Environment() string { return s.cfg.Environment }

// CreateArgs is the host's create command for a machine named name on the default catalog: a
// fixed compute offering, Ubuntu, the VPC tier; extra flags come before the name and win over
// these.
func (s *Server) CreateArgs(apiKey, name string, extra ...string) []string {
	args := []string{"create", "-d", "vantro",
		"--vantro-api-url", s.URL(),
		"--vantro-api-key", apiKey,
		"--vantro-service-code", s.ServiceCode(),
		"--vantro-environment-name", s.Environment(),
		"--vantro-template", TemplateUbuntuID,
		"--vantro-compute-offering", ComputeFixedID,
		"--vantro-network-id", NetworkID,
	}
	return append(append(args, extra...), name)
}

// Client returns an HTTP client that trusts the simulator's CA and opens fresh connections.
func (s *Server) Client() *http.Client {
	pool := x509.NewCertPool()
	pool.AppendCertsFromPEM(s.auth.caPEM)
	return &http.Client{Transport: &http.Transport{
		TLSClientConfig:   &tls.Config{RootCAs: pool},
		ForceAttemptHTTP2: false,
	}}
}

// Requests returns a copy of the API request log, oldest first.
func (s *Server) Requests() []Request {
	s.mu.Lock()
	defer s.mu.Unlock()
	out := make([]Request, len(s.requests))
	for i, r := range s.requests {
		r.Header = r.Header.Clone()
		out[i] = r
	}
	return out
}

// Connections returns the connection counts.
func (s *Server) Connections() ConnStats {
	s.mu.Lock()
	defer s.mu.Unlock()
	c := s.conns
	c.API = c.Accepted - c.Control
	return c
}

// ResetLog empties the request log and zeroes the connection counts.
func (s *Server) ResetLog() {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.requests = nil
	s.conns = ConnStats{}
}

// AddFault activates a fault.
func (s *Server) AddFault(f Fault) error {
	if err := f.validate(); err != nil {
		return err
	}
	f.Hits = 0
	s.mu.Lock()
	defer s.mu.Unlock()
	s.faults = append(s.faults, &f)
	return nil
}

// ClearFaults removes every fault.
func (s *Server) ClearFaults() {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.faults = nil
}

// Faults returns the active faults with their hit counts.
func (s *Server) Faults() []Fault {
	s.mu.Lock()
	defer s.mu.Unlock()
	out := make([]Fault, 0, len(s.faults))
	for _, f := range s.faults {
		out = append(out, *f)
	}
	return out
}

// takeFault returns the fault that hits this request, if any, and counts the hit. Caller
// holds the lock.
func (s *Server) takeFault(client, entityType, operation string, body []byte) *Fault {
	for i, f := range s.faults {
		if !f.matches(entityType, operation, body) {
			continue
		}
		if f.Every > 0 {
			if f.seen == nil {
				f.seen = &clientCounts{byClient: map[string]int{}}
			}
			f.seen.byClient[client]++
			if f.seen.byClient[client]%f.Every != 0 {
				continue
			}
		}
		if f.Skip > 0 {
			f.Skip--
			continue
		}
		f.Hits++
		hit := *f
		if f.Once {
			s.faults = append(s.faults[:i:i], s.faults[i+1:]...)
		}
		return &hit
	}
	return nil
}

// Entities returns copies of the stored records of an entity type or collection, in order.
func (s *Server) Entities(kind string) []Entity {
	s.mu.Lock()
	defer s.mu.Unlock()
	var out []Entity
	for _, e := range s.store.list(kind, nil) {
		out = append(out, copyEntity(e))
	}
	return out
}

// Entity returns a copy of one stored record.
func (s *Server) Entity(kind, id string) (Entity, bool) {
	s.mu.Lock()
	defer s.mu.Unlock()
	e, ok := s.store.get(kind, id)
	if !ok {
		return nil, false
	}
	return copyEntity(e), true
}

// PutEntity stores a record (replacing one with the same "id", else appending it); an
// absent "id" gets a fresh one, which is returned.
func (s *Server) PutEntity(kind string, e Entity) (string, error) {
	if !knownCollection(kind) {
		return "", fmt.Errorf("unknown entity type or collection %q", kind)
	}
	v, err := normalize(e)
	if err != nil {
		return "", err
	}
	rec, ok := v.(Entity)
	if !ok {
		return "", errors.New("record is not an object")
	}
	if str(rec, "id") == "" {
		rec["id"] = newID()
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	s.store.put(kind, rec)
	return str(rec, "id"), nil
}

// RemoveEntity deletes a stored record, as if it vanished on the cloud's side.
func (s *Server) RemoveEntity(kind, id string) bool {
	s.mu.Lock()
	defer s.mu.Unlock()
	delete(s.starting, id)
	return s.store.remove(kind, id)
}

// SetInstanceState sets an instance's raw state text; it stays until an action changes it.
func (s *Server) SetInstanceState(id, state string) error {
	s.mu.Lock()
	defer s.mu.Unlock()
	e, ok := s.store.get("instances", id)
	if !ok {
		return fmt.Errorf("no instance %s", id)
	}
	e["state"] = state
	delete(s.starting, id)
	return nil
}

// InstanceState reads an instance's state text without counting as an API read.
func (s *Server) InstanceState(id string) (string, bool) {
	s.mu.Lock()
	defer s.mu.Unlock()
	e, ok := s.store.get("instances", id)
	if !ok {
		return "", false
	}
	return str(e, "state"), true
}

// checkKey compares in constant time so the key cannot be probed byte by byte.
func (s *Server) checkKey(got string) bool {
	return subtle.ConstantTimeCompare([]byte(got), []byte(s.cfg.APIKey)) == 1
}
