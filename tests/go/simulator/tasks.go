// Asynchronous tasks: a changing request's effect runs when its task completes, which is in
// the first reply or on a later fetch of the task path.
package simulator

import (
	"net/http"
	"time"
)

// Task statuses as the API writes them.
const (
	StatusPending = "PENDING"
	StatusSuccess = "SUCCESS"
	StatusFailed  = "FAILED"
)

// TaskInfo is a task as tests see it.
type TaskInfo struct {
	ID         string `json:"id"`
	Status     string `json:"status"`
	Created    string `json:"created"`
	EntityType string `json:"entityType"`
	Operation  string `json:"operation"`
	Fetches    int    `json:"fetches"`
}

// effect is the change a request asked for; it runs once, when its task completes.
type effect func() (any, *apiError)

type task struct {
	TaskInfo
	polls  int
	until  time.Time
	fail   bool
	apply  effect
	result any
	errs   []apiErrorEntry
}

// due tells whether the task may complete now.
func (t *task) due(now time.Time) bool {
	return t.Fetches >= t.polls && !now.Before(t.until)
}

// complete runs the effect, or the injected failure. Caller holds the lock.
func (t *task) complete() {
	apply := t.apply
	t.apply = nil
	if t.fail {
		t.Status = StatusFailed
		t.errs = []apiErrorEntry{{Code: "TASK_FAILED",
			Message: "The " + t.Operation + " operation on " + t.EntityType + " failed",
			Context: map[string]any{"taskId": t.ID}}}
		return
	}
	result, err := apply()
	if err != nil {
		t.Status = StatusFailed
		t.errs = err.Errors
		return
	}
	t.Status = StatusSuccess
	t.result = result
}

func (t *task) view() map[string]any {
	v := map[string]any{"id": t.ID, "status": t.Status, "created": t.Created}
	switch t.Status {
	case StatusFailed:
		v["result"] = map[string]any{"errors": t.errs}
	case StatusSuccess:
		if t.result != nil {
			v["result"] = t.result
		}
	}
	return v
}

// startTask answers a changing request: it records the task and completes it in this reply
// when neither polls nor a slow fault hold it back. Caller holds the lock.
func (s *Server) startTask(w http.ResponseWriter, entityType, operation string, fault *Fault, apply effect) {
	now := s.now()
	t := &task{TaskInfo: TaskInfo{ID: newID(), Status: StatusPending, Created: now.UTC().Format(time.RFC3339),
		EntityType: entityType, Operation: operation}, polls: s.cfg.TaskPolls, apply: apply}
	if fault != nil {
		switch fault.Kind {
		case FaultFailTask:
			t.fail = true
		case FaultSlowTask:
			t.until = now.Add(fault.wait)
			if t.polls == 0 {
				t.polls = 1
			}
			// A cloud finishes its work whether anybody asks or not: a client that stops
			// following the task still finds its instance there afterwards.
			time.AfterFunc(fault.wait, func() {
				s.mu.Lock()
				defer s.mu.Unlock()
				if t.Status == StatusPending {
					t.complete()
				}
			})
		}
	}
	s.tasks[t.ID] = t
	s.taskOrder = append(s.taskOrder, t.ID)
	if t.due(now) {
		t.complete()
	}
	reply := map[string]any{"taskId": t.ID, "taskStatus": t.Status}
	switch t.Status {
	case StatusSuccess:
		reply["data"] = t.result
	case StatusFailed:
		reply["errors"] = t.errs
	}
	writeJSON(w, http.StatusOK, reply)
}

// serveTask answers a fetch of the task path; each fetch counts towards the task's polls.
func (s *Server) serveTask(w http.ResponseWriter, r *http.Request, id string) {
	if r.Method != http.MethodGet {
		writeError(w, http.StatusMethodNotAllowed, "METHOD_NOT_ALLOWED", "Tasks are only read", nil)
		return
	}
	t, ok := s.tasks[id]
	if !ok {
		writeError(w, http.StatusNotFound, "NOT_FOUND", "Task "+id+" not found", map[string]any{"id": id})
		return
	}
	t.Fetches++
	if t.Status == StatusPending && t.due(s.now()) {
		t.complete()
	}
	writeJSON(w, http.StatusOK, map[string]any{"data": t.view()})
}

// Tasks lists every task made so far, oldest first.
func (s *Server) Tasks() []TaskInfo {
	s.mu.Lock()
	defer s.mu.Unlock()
	out := make([]TaskInfo, 0, len(s.taskOrder))
	for _, id := range s.taskOrder {
		out = append(out, s.tasks[id].TaskInfo)
	}
	return out
}
