// The control paths under /_sim: what tests and scripts use to read the request log and the
// stored records, to inject faults and to set instance states. They take no API key and are
// not logged, so they never disturb what a test counts.
package simulator

import (
	"encoding/json"
	"net/http"
	"strings"
)

func (s *Server) serveControl(w http.ResponseWriter, r *http.Request, body []byte) {
	path := strings.TrimPrefix(r.URL.Path, "/_sim")
	path = strings.Trim(path, "/")
	method := r.Method
	fail := func(status int, message string) {
		writeJSON(w, status, map[string]any{"error": message})
	}
	switch {
	case len(body) > maxBody:
		fail(http.StatusRequestEntityTooLarge, "the body is too large")
	case path == "info" && method == http.MethodGet:
		writeJSON(w, http.StatusOK, map[string]any{"url": s.URL(), "caFile": s.CAFile(),
			"serviceCode": s.cfg.ServiceCode, "environment": s.cfg.Environment,
			"taskPolls": s.cfg.TaskPolls, "startingGets": s.cfg.StartingGets})
	case path == "requests" && method == http.MethodGet:
		writeJSON(w, http.StatusOK, s.Requests())
	case path == "requests" && method == http.MethodDelete:
		s.ResetLog()
		w.WriteHeader(http.StatusNoContent)
	case path == "connections" && method == http.MethodGet:
		writeJSON(w, http.StatusOK, s.Connections())
	case path == "tasks" && method == http.MethodGet:
		writeJSON(w, http.StatusOK, s.Tasks())
	case path == "faults" && method == http.MethodGet:
		writeJSON(w, http.StatusOK, s.Faults())
	case path == "faults" && method == http.MethodPost:
		faults, err := decodeFaults(body)
		if err != nil {
			fail(http.StatusBadRequest, err.Error())
			return
		}
		for _, f := range faults {
			if err := s.AddFault(f); err != nil {
				fail(http.StatusBadRequest, err.Error())
				return
			}
		}
		writeJSON(w, http.StatusOK, s.Faults())
	case path == "faults" && method == http.MethodDelete:
		s.ClearFaults()
		w.WriteHeader(http.StatusNoContent)
	case strings.HasPrefix(path, "instances/") && strings.HasSuffix(path, "/state"):
		id := strings.TrimSuffix(strings.TrimPrefix(path, "instances/"), "/state")
		switch method {
		case http.MethodGet:
			state, ok := s.InstanceState(id)
			if !ok {
				fail(http.StatusNotFound, "no instance "+id)
				return
			}
			w.Header().Set("Content-Type", "text/plain; charset=utf-8")
			w.Write([]byte(state))
		case http.MethodPut:
			if err := s.SetInstanceState(id, string(body)); err != nil {
				fail(http.StatusNotFound, err.Error())
				return
			}
			w.WriteHeader(http.StatusNoContent)
		default:
			fail(http.StatusMethodNotAllowed, "GET or PUT the state text")
		}
	case strings.HasPrefix(path, "entities/"):
		s.controlEntities(w, method, strings.TrimPrefix(path, "entities/"), body, fail)
	default:
		fail(http.StatusNotFound, "no control path "+r.Method+" "+r.URL.Path)
	}
}

// controlEntities serves entities/KIND and entities/KIND/ID; KIND may hold a slash
// ("services/connections").
func (s *Server) controlEntities(w http.ResponseWriter, method, rest string, body []byte, fail func(int, string)) {
	kind, id := rest, ""
	if !knownCollection(kind) {
		if i := strings.LastIndex(rest, "/"); i > 0 {
			kind, id = rest[:i], rest[i+1:]
		}
	}
	if !knownCollection(kind) {
		fail(http.StatusNotFound, "unknown entity type or collection "+kind)
		return
	}
	switch {
	case method == http.MethodGet && id == "":
		list := s.Entities(kind)
		if list == nil {
			list = []Entity{}
		}
		writeJSON(w, http.StatusOK, list)
	case method == http.MethodGet:
		e, ok := s.Entity(kind, id)
		if !ok {
			fail(http.StatusNotFound, "no "+kind+" "+id)
			return
		}
		writeJSON(w, http.StatusOK, e)
	case method == http.MethodPost && id == "":
		var e Entity
		if err := json.Unmarshal(body, &e); err != nil || e == nil {
			fail(http.StatusBadRequest, "the body must be a JSON object")
			return
		}
		newID, err := s.PutEntity(kind, e)
		if err != nil {
			fail(http.StatusBadRequest, err.Error())
			return
		}
		stored, _ := s.Entity(kind, newID)
		writeJSON(w, http.StatusOK, stored)
	case method == http.MethodDelete && id != "":
		if !s.RemoveEntity(kind, id) {
			fail(http.StatusNotFound, "no "+kind+" "+id)
			return
		}
		w.WriteHeader(http.StatusNoContent)
	default:
		fail(http.StatusMethodNotAllowed, "GET, POST or DELETE records")
	}
}
