// Fault injection: rules that make the next matching API request fail in a chosen way.
package simulator

import (
	"encoding/json"
	"fmt"
	"strconv"
	"strings"
	"time"
)

// Kinds of fault.
const (
	// FaultFailTask accepts a changing request and lets its task end FAILED (in the first
	// reply when the task would succeed there, else on the poll that would complete it).
	FaultFailTask = "fail-task"
	// FaultError answers with Status (500 by default) and an "errors" list.
	FaultError = "error"
	// FaultEmptyErrors answers with Status (500 by default) and an empty "errors" list.
	FaultEmptyErrors = "empty-errors"
	// FaultHTML404 answers 404 with an HTML page and no envelope.
	FaultHTML404 = "html-404"
	// FaultSlowTask keeps the task of a changing request PENDING for Duration.
	FaultSlowTask = "slow-task"
	// FaultDrop closes the TCP connection without an answer.
	FaultDrop = "drop"
)

// Fault selects requests by entity type and operation and says how they fail. Entity type is
// an entity path type ("instances"), "tasks", or a configuration collection; operation is
// "create", "get", "list", "update", "delete" or an action name ("start"). Empty or "*"
// matches any.
type Fault struct {
	Kind       string `json:"kind"`
	EntityType string `json:"entityType,omitempty"`
	Operation  string `json:"operation,omitempty"`
	// Once removes the fault after the first request it hits.
	Once bool `json:"once,omitempty"`
	// Skip lets that many matching requests pass before the fault hits.
	Skip int `json:"skip,omitempty"`
	// Every makes the fault hit only every Every-th matching request of each client
	// connection (the 3rd, 6th, ... with 3), as a throttling API answers a busy client.
	Every int `json:"every,omitempty"`
	// BodyContains narrows the match to requests whose body holds this text.
	BodyContains string `json:"bodyContains,omitempty"`
	// Status of an "error" or "empty-errors" fault; 500 when 0.
	Status int `json:"status,omitempty"`
	// Duration of a "slow-task" fault, in Go duration form ("90s", "3m").
	Duration string `json:"duration,omitempty"`
	// Hits counts the requests the fault has hit (read back through Faults).
	Hits int `json:"hits"`

	wait time.Duration
	seen *clientCounts // matching requests of each client connection, for Every
}

type clientCounts struct{ byClient map[string]int }

func (f *Fault) validate() error {
	switch f.Kind {
	case FaultFailTask, FaultError, FaultEmptyErrors, FaultHTML404, FaultDrop:
	case FaultSlowTask:
		d, err := time.ParseDuration(f.Duration)
		if err != nil || d < 0 {
			return fmt.Errorf("slow-task fault needs a duration such as 90s, got %q", f.Duration)
		}
		f.wait = d
	default:
		return fmt.Errorf("unknown fault kind %q (fail-task, error, empty-errors, html-404, slow-task, drop)", f.Kind)
	}
	if (f.Kind == FaultFailTask || f.Kind == FaultSlowTask) && !changingOperation(f.Operation) {
		return fmt.Errorf("%s fault applies to changing operations, not %q", f.Kind, f.Operation)
	}
	if f.Status == 0 {
		f.Status = 500
	}
	if f.Status < 100 || f.Status > 599 || f.Skip < 0 || f.Every < 0 {
		return fmt.Errorf("fault status %d, skip %d or every %d out of range", f.Status, f.Skip, f.Every)
	}
	return nil
}

func changingOperation(op string) bool {
	return op != "get" && op != "list"
}

func wildcard(pattern, value string) bool {
	return pattern == "" || pattern == "*" || pattern == value
}

func (f *Fault) matches(entityType, operation string, body []byte) bool {
	if !wildcard(f.EntityType, entityType) || !wildcard(f.Operation, operation) {
		return false
	}
	if f.BodyContains != "" && !strings.Contains(string(body), f.BodyContains) {
		return false
	}
	if (f.Kind == FaultFailTask || f.Kind == FaultSlowTask) && !changingOperation(operation) {
		return false
	}
	return true
}

// ParseFault reads the flag form: comma-separated key=value pairs, e.g.
// "kind=error,type=portforwardingrules,op=create,skip=1,once,status=500".
// Keys: kind, type, op, once (bare or =true), skip, every, body, status, duration.
func ParseFault(text string) (Fault, error) {
	var f Fault
	for _, part := range strings.Split(text, ",") {
		key, value, hasValue := strings.Cut(strings.TrimSpace(part), "=")
		var err error
		switch key {
		case "kind":
			f.Kind = value
		case "type":
			f.EntityType = value
		case "op":
			f.Operation = value
		case "once":
			f.Once = !hasValue || value == "true"
		case "skip":
			f.Skip, err = strconv.Atoi(value)
		case "every":
			f.Every, err = strconv.Atoi(value)
		case "body":
			f.BodyContains = value
		case "status":
			f.Status, err = strconv.Atoi(value)
		case "duration":
			f.Duration = value
		default:
			return Fault{}, fmt.Errorf("fault %q: unknown key %q", text, key)
		}
		if err != nil {
			return Fault{}, fmt.Errorf("fault %q: %s: %w", text, key, err)
		}
	}
	if err := f.validate(); err != nil {
		return Fault{}, fmt.Errorf("fault %q: %w", text, err)
	}
	return f, nil
}

// decodeFaults reads one fault object or a list of them.
func decodeFaults(body []byte) ([]Fault, error) {
	var list []Fault
	if err := json.Unmarshal(body, &list); err != nil {
		var one Fault
		if err := json.Unmarshal(body, &one); err != nil {
			return nil, fmt.Errorf("fault body is neither a fault object nor a list: %w", err)
		}
		list = []Fault{one}
	}
	for i := range list {
		if err := list[i].validate(); err != nil {
			return nil, err
		}
	}
	return list, nil
}
