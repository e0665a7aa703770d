package simulator

import (
	"encoding/json"
	"io"
	"net/http"
	"strings"
	"testing"
	"time"
)

func (c *apiClient) createInstance(name string) reply {
	c.t.Helper()
	return c.do("POST", c.entityPath("instances")+"?", mustJSON(c.t, instanceRequest(name, nil)))
}

// A failed task changes nothing: in the first reply when tasks succeed at once, else on the
// fetch that would have completed it.
func TestFailTaskFault(t *testing.T) {
	for _, polls := range []int{0, 1, 3} {
		s, c := startSim(t, Config{TaskPolls: polls,
			Faults: []Fault{{Kind: FaultFailTask, EntityType: "instances", Operation: "create", Once: true}}})
		r := c.createInstance("doomed")
		wantFirst := StatusPending
		if polls == 0 {
			wantFirst = StatusFailed
		}
		if r.Status != http.StatusOK || r.TaskStatus != wantFirst || r.TaskID == "" {
			t.Fatalf("polls %d: first reply %d %s", polls, r.Status, r.Raw)
		}
		if polls == 0 && (len(r.Errors) != 1 || r.Errors[0].Code != "TASK_FAILED") {
			t.Fatalf("a failed first reply carries the error: %s", r.Raw)
		}
		result, status := c.follow(r)
		if status != StatusFailed {
			t.Fatalf("polls %d: task ended %s %s", polls, status, result)
		}
		if got := s.Entities("instances"); len(got) != 0 {
			t.Fatalf("failed task created %v", got)
		}
		if tasks := s.Tasks(); len(tasks) != 1 || tasks[0].Fetches != polls {
			t.Fatalf("polls %d: tasks %+v", polls, tasks)
		}
		// once: the next create succeeds
		if _, status := c.follow(c.createInstance("second")); status != StatusSuccess {
			t.Fatalf("polls %d: fault outlived once: %s", polls, status)
		}
	}
}

// Faults that replace the reply: an error status with an "errors" list, an HTML 404 and a
// dropped connection; none changes the store.
func TestReplyFaults(t *testing.T) {
	cases := []struct {
		fault  Fault
		status int
		check  func(t *testing.T, r reply)
	}{
		{Fault{Kind: FaultError, EntityType: "instances", Operation: "create"}, 500, func(t *testing.T, r reply) {
			if len(r.Errors) != 1 || r.Errors[0].Code != "SIMULATED_FAILURE" {
				t.Fatalf("errors: %s", r.Raw)
			}
		}},
		{Fault{Kind: FaultError, Operation: "create", Status: 403}, 403, func(t *testing.T, r reply) {
			if len(r.Errors) != 1 {
				t.Fatalf("errors: %s", r.Raw)
			}
		}},
		{Fault{Kind: FaultEmptyErrors, Operation: "create"}, 500, func(t *testing.T, r reply) {
			if r.Errors == nil || len(r.Errors) != 0 || r.Raw != `{"errors":[]}` {
				t.Fatalf("want an empty errors list: %s", r.Raw)
			}
		}},
		{Fault{Kind: FaultHTML404, EntityType: "*", Operation: "create"}, 404, func(t *testing.T, r reply) {
			if r.Errors != nil || !strings.HasPrefix(r.Raw, "<!DOCTYPE html>") {
				t.Fatalf("not an HTML page: %s", r.Raw)
			}
		}},
	}
	for _, tc := range cases {
		t.Run(tc.fault.Kind, func(t *testing.T) {
			s, c := startSim(t, Config{Faults: []Fault{tc.fault}})
			for i := 0; i < 2; i++ { // not once: hits every time
				r := c.createInstance("m")
				if r.Status != tc.status {
					t.Fatalf("status %d, want %d: %s", r.Status, tc.status, r.Raw)
				}
				tc.check(t, r)
			}
			if len(s.Entities("instances")) != 0 || len(s.Tasks()) != 0 {
				t.Fatalf("a refused request changed the store")
			}
			if got := s.Faults(); len(got) != 1 || got[0].Hits != 2 {
				t.Fatalf("faults: %+v", got)
			}
			// reads are not selected by the create fault
			if r := c.do("GET", c.entityPath("instances")+"?", nil); r.Status != http.StatusOK {
				t.Fatalf("list: %d", r.Status)
			}
		})
	}
}

func TestDropFault(t *testing.T) {
	s, c := startSim(t, Config{Faults: []Fault{{Kind: FaultDrop, EntityType: "instances", Operation: "create", Once: true}}})
	req, _ := http.NewRequest("POST", s.URL()+"/"+c.entityPath("instances")+"?",
		strings.NewReader(string(mustJSON(t, instanceRequest("m", nil)))))
	req.Header.Set("VT-Api-Key", s.APIKey())
	req.Header.Set("Content-Type", "application/json")
	// A POST is not retried by the Go client, so the drop reaches the caller as an error.
	resp, err := c.http.Do(req)
	if err == nil {
		body, _ := io.ReadAll(resp.Body)
		resp.Body.Close()
		t.Fatalf("dropped request answered %d %s", resp.StatusCode, body)
	}
	if len(s.Entities("instances")) != 0 {
		t.Fatalf("dropped request created an instance")
	}
	if log := s.Requests(); len(log) != 1 || log[0].Method != "POST" {
		t.Fatalf("the dropped request is still logged: %+v", log)
	}
	if _, status := c.follow(c.createInstance("m")); status != StatusSuccess {
		t.Fatalf("after the drop: %s", status)
	}
	if got := s.Connections().API; got != 2 {
		t.Fatalf("API connections = %d, want 2 (the dropped one and a new one)", got)
	}
}

// A slow task stays PENDING, however often it is fetched, until its duration has passed on
// the simulator's clock, which the test moves by hand.
func TestSlowTaskFault(t *testing.T) {
	s, c := startSim(t, Config{Faults: []Fault{{Kind: FaultSlowTask, EntityType: "instances", Operation: "create", Duration: "3m"}}})
	base := time.Now()
	setClock := func(offset time.Duration) {
		s.mu.Lock()
		s.now = func() time.Time { return base.Add(offset) }
		s.mu.Unlock()
	}
	setClock(0)

	r := c.createInstance("slow")
	if r.TaskStatus != StatusPending {
		t.Fatalf("first reply: %s", r.Raw)
	}
	fetch := func() string {
		tr := c.do("GET", "tasks/"+r.TaskID+"?", nil)
		var task struct{ Status string }
		if err := json.Unmarshal(tr.Data, &task); err != nil {
			t.Fatalf("task reply: %s", tr.Raw)
		}
		return task.Status
	}
	for i, at := range []time.Duration{0, 0, time.Minute, 179 * time.Second} {
		setClock(at)
		if got := fetch(); got != StatusPending {
			t.Fatalf("fetch %d at +%v: %s, want PENDING", i, at, got)
		}
	}
	if len(s.Entities("instances")) != 0 {
		t.Fatalf("the instance exists before the task completed")
	}
	setClock(3 * time.Minute)
	if got := fetch(); got != StatusSuccess {
		t.Fatalf("after the duration: %s", got)
	}
	if len(s.Entities("instances")) != 1 {
		t.Fatalf("the completed task made no instance")
	}
}

// A slow task also completes on its own once its duration has passed, unfetched, as a cloud's
// work goes on when its client stops asking.
func TestSlowTaskCompletesUnasked(t *testing.T) {
	s, c := startSim(t, Config{TaskPolls: 1, Faults: []Fault{{Kind: FaultSlowTask, EntityType: "instances",
		Operation: "create", Duration: "200ms"}}})
	if r := c.createInstance("slow"); r.TaskStatus != StatusPending {
		t.Fatalf("first reply: %s", r.Raw)
	}
	deadline := time.Now().Add(10 * time.Second)
	for len(s.Entities("instances")) == 0 {
		if time.Now().After(deadline) {
			t.Fatal("the slow task never completed on its own")
		}
		time.Sleep(20 * time.Millisecond)
	}
	if tasks := s.Tasks(); len(tasks) != 1 || tasks[0].Fetches != 0 || tasks[0].Status != StatusSuccess {
		t.Errorf("tasks: %+v", tasks)
	}
}

// skip and bodyContains pick one request out of a series, as the second of a machine's
// port-forwarding rules; faults also select task fetches.
func TestFaultSelection(t *testing.T) {
	s, c := startSim(t, Config{TaskPolls: 1})
	inst := c.change("POST", c.entityPath("instances")+"?", mustJSON(t, instanceRequest("m", nil)))
	ip := c.change("POST", c.entityPath("publicipaddresses")+"?", []byte(`{"vpcId":"`+VpcID+`"}`))
	rule := func(port string) reply {
		return c.do("POST", c.entityPath("portforwardingrules")+"?", mustJSON(t, map[string]any{
			"privateIpId": inst["ipAddressId"], "privatePortStart": port, "ipAddressId": ip["id"],
			"publicPortStart": port, "protocol": "TCP"}))
	}
	for _, f := range []Fault{
		{Kind: FaultError, EntityType: "portforwardingrules", Operation: "create", Skip: 1, Once: true},
		{Kind: FaultError, Status: 502, BodyContains: `"publicPortStart":"3376"`},
	} {
		if err := s.AddFault(f); err != nil {
			t.Fatal(err)
		}
	}
	for _, step := range []struct {
		port   string
		status int
	}{{"22", 200}, {"2376", 500}, {"2376", 200}, {"3376", 502}, {"3376", 502}} {
		if r := rule(step.port); r.Status != step.status {
			t.Fatalf("rule %s: %d, want %d: %s", step.port, r.Status, step.status, r.Raw)
		} else if r.Status == 200 {
			c.follow(r)
		}
	}

	s.ClearFaults()
	if err := s.AddFault(Fault{Kind: FaultError, EntityType: "tasks", Operation: "get", Once: true, Status: 503}); err != nil {
		t.Fatal(err)
	}
	r := c.do("POST", c.entityPath("instances")+"/"+inst["id"].(string)+"?operation=stop", []byte{})
	if tr := c.do("GET", "tasks/"+r.TaskID+"?", nil); tr.Status != 503 {
		t.Fatalf("task fetch fault: %d %s", tr.Status, tr.Raw)
	}
	if _, status := c.follow(r); status != StatusSuccess {
		t.Fatalf("task after the fault: %s", status)
	}
}

func TestParseFault(t *testing.T) {
	cases := []struct {
		text string
		want Fault
		bad  bool
	}{
		{text: "kind=fail-task,type=instances,op=create,once",
			want: Fault{Kind: FaultFailTask, EntityType: "instances", Operation: "create", Once: true, Status: 500}},
		{text: "kind=error,status=429,every=3",
			want: Fault{Kind: FaultError, Status: 429, Every: 3}},
		{text: "kind=error,every=-1", bad: true},
		{text: "kind=error,type=publicipaddresses,op=delete,status=403,skip=2",
			want: Fault{Kind: FaultError, EntityType: "publicipaddresses", Operation: "delete", Status: 403, Skip: 2}},
		{text: "kind=slow-task,type=instances,op=create,duration=25s",
			want: Fault{Kind: FaultSlowTask, EntityType: "instances", Operation: "create", Duration: "25s", Status: 500, wait: 25 * time.Second}},
		{text: "kind=drop,type=tasks,op=get,once=false",
			want: Fault{Kind: FaultDrop, EntityType: "tasks", Operation: "get", Status: 500}},
		{text: "kind=html-404,body=\"2376\"", want: Fault{Kind: FaultHTML404, BodyContains: `"2376"`, Status: 500}},
		{text: "kind=explode", bad: true},
		{text: "kind=slow-task,op=create", bad: true},
		{text: "kind=fail-task,op=get", bad: true},
		{text: "kind=error,status=abc", bad: true},
		{text: "kind=error,status=42", bad: true},
		{text: "kind=error,colour=red", bad: true},
	}
	for _, tc := range cases {
		got, err := ParseFault(tc.text)
		if tc.bad {
			if err == nil {
				t.Errorf("%s: accepted as %+v", tc.text, got)
			}
			continue
		}
		if err != nil || got != tc.want {
			t.Errorf("%s: got %+v, %v; want %+v", tc.text, got, err, tc.want)
		}
	}
}
