package simulator

import (
	"encoding/json"
	"os"
	"path/filepath"
	"strings"
	"testing"
)

// List filters match members by query key, snake_case keys included; a key no record has
// matches nothing.
func TestListFilters(t *testing.T) {
	_, c := startSim(t, Config{})
	c.change("POST", c.entityPath("instances")+"?", mustJSON(t, instanceRequest("m", map[string]any{"diskOfferingId": DiskFixedID})))
	cases := []struct {
		kind, query string
		want        int
	}{
		{"networks", "", 2},
		{"networks", "vpc_id=" + VpcID, 1},
		{"networks", "vpcId=" + VpcID, 1},
		{"volumes", "type=data", 1},
		{"volumes", "type=root", 1},
		{"volumes", "type=", 0},
		{"volumes", "type=DATA", 0},
		{"templates", "colour=blue", 0},
		{"diskofferings", "customSize=true", 2},
	}
	for _, tc := range cases {
		if got := c.list(tc.kind, tc.query); len(got) != tc.want {
			t.Errorf("%s?%s: %d records, want %d: %v", tc.kind, tc.query, len(got), tc.want, got)
		}
	}
}

// A seed file replaces the catalog: its records are served in file order with their values
// as written, and the default catalog survives a round trip through a file.
func TestCatalogFile(t *testing.T) {
	dir := t.TempDir()
	seed := filepath.Join(dir, "seed.json")
	os.WriteFile(seed, []byte(`{
	  "templates": [{"id": "8c5d2f4e-1a2b-4c3d-9e8f-0123456789ab", "name": "ubuntu 16.04", "size": 12345678901234},
	                {"name": "UBUNTU 16.04", "cpuCount": "2"}],
	  "networks": [{"id": "`+NetworkID+`", "name": "n", "vpcId": "`+VpcID+`"}]
	}`), 0o644)
	catalog, err := LoadCatalog(seed)
	if err != nil {
		t.Fatal(err)
	}
	_, c := startSim(t, Config{Catalog: catalog})
	got := c.list("templates", "")
	if len(got) != 2 || got[0]["name"] != "ubuntu 16.04" || got[1]["name"] != "UBUNTU 16.04" ||
		got[1]["cpuCount"] != "2" || !idPattern(got[1]["id"].(string)) {
		t.Fatalf("templates: %v", got)
	}
	r := c.do("GET", c.entityPath("templates")+"/8c5d2f4e-1a2b-4c3d-9e8f-0123456789ab?", nil)
	if want := `"size":12345678901234`; !json.Valid(r.Data) || !strings.Contains(string(r.Data), want) {
		t.Fatalf("number not kept as written: %s", r.Data)
	}
	if zones := c.list("zones", ""); len(zones) != 0 {
		t.Fatalf("a seed file replaces the catalog, zones: %v", zones)
	}

	data, _ := json.Marshal(DefaultCatalog(DefaultServiceCode, DefaultEnvironment))
	round := filepath.Join(dir, "default.json")
	os.WriteFile(round, data, 0o644)
	if back, err := LoadCatalog(round); err != nil || len(back["diskofferings"]) != 4 {
		t.Fatalf("round trip: %v %v", err, back)
	}

	os.WriteFile(seed, []byte(`{"spaceships": [{}]}`), 0o644)
	bad, err := LoadCatalog(seed)
	if err != nil {
		t.Fatal(err)
	}
	if s, err := Start(Config{Catalog: bad}); err == nil {
		s.Close()
		t.Fatalf("unknown entity type accepted in a catalog")
	}
}
