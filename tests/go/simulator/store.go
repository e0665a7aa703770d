// Entity storage: one ordered collection per entity type, with the field helpers and list
// filters the handlers share. Callers hold the server lock.
package simulator

import (
	"crypto/rand"
	"encoding/json"
	"fmt"
	"strconv"
	"strings"
	"unicode"
)

type collection struct {
	ids   []string
	items map[string]Entity
}

type store struct {
	cols map[string]*collection
}

func newStore() *store { return &store{cols: map[string]*collection{}} }

func (s *store) col(kind string) *collection {
	c := s.cols[kind]
	if c == nil {
		c = &collection{items: map[string]Entity{}}
		s.cols[kind] = c
	}
	return c
}

func (s *store) get(kind, id string) (Entity, bool) {
	e, ok := s.col(kind).items[id]
	return e, ok
}

// put stores e under its "id", keeping the position of a record it replaces.
func (s *store) put(kind string, e Entity) {
	c := s.col(kind)
	id := str(e, "id")
	if _, ok := c.items[id]; !ok {
		c.ids = append(c.ids, id)
	}
	c.items[id] = e
}

func (s *store) remove(kind, id string) bool {
	c := s.col(kind)
	if _, ok := c.items[id]; !ok {
		return false
	}
	delete(c.items, id)
	for i, v := range c.ids {
		if v == id {
			c.ids = append(c.ids[:i:i], c.ids[i+1:]...)
			break
		}
	}
	return true
}

// list returns the records of kind in order, those for which keep answers true.
func (s *store) list(kind string, keep func(Entity) bool) []Entity {
	c := s.col(kind)
	out := []Entity{}
	for _, id := range c.ids {
		if e := c.items[id]; keep == nil || keep(e) {
			out = append(out, e)
		}
	}
	return out
}

// newID makes a random ID in the lower-case 8-4-4-4-12 form.
func newID() string {
	var b [16]byte
	if _, err := rand.Read(b[:]); err != nil {
		panic(err)
	}
	b[6] = b[6]&0x0f | 0x40
	b[8] = b[8]&0x3f | 0x80
	return fmt.Sprintf("%x-%x-%x-%x-%x", b[0:4], b[4:6], b[6:8], b[8:10], b[10:16])
}

// lookup finds the value of key in e: the exact key first, else one equal without regard to
// letter case (the way the API's clients read records).
func lookup(e Entity, key string) (any, bool) {
	if v, ok := e[key]; ok {
		return v, true
	}
	for k, v := range e {
		if strings.EqualFold(k, key) {
			return v, true
		}
	}
	return nil, false
}

// str gives the text form of a scalar member, "" when absent or not a scalar.
func str(e Entity, key string) string {
	v, ok := lookup(e, key)
	if !ok {
		return ""
	}
	switch t := v.(type) {
	case string:
		return t
	case json.Number:
		return t.String()
	case bool:
		return strconv.FormatBool(t)
	case float64:
		return strconv.FormatFloat(t, 'f', -1, 64)
	case int:
		return strconv.Itoa(t)
	}
	return ""
}

// num reads a member as an integer, accepting a JSON number or a decimal text.
func num(e Entity, key string) (int64, bool) {
	s := str(e, key)
	if s == "" {
		return 0, false
	}
	n, err := strconv.ParseInt(s, 10, 64)
	return n, err == nil
}

func flag(e Entity, key string) bool {
	v, _ := lookup(e, key)
	b, _ := v.(bool)
	return b
}

func strList(e Entity, key string) []string {
	v, _ := lookup(e, key)
	items, _ := v.([]any)
	var out []string
	for _, it := range items {
		if s, ok := it.(string); ok {
			out = append(out, s)
		}
	}
	return out
}

// filterKey turns a query key such as "vpc_id" into the record key "vpcId".
func filterKey(key string) string {
	parts := strings.Split(key, "_")
	for i := 1; i < len(parts); i++ {
		if parts[i] != "" {
			r := []rune(parts[i])
			r[0] = unicode.ToUpper(r[0])
			parts[i] = string(r)
		}
	}
	return strings.Join(parts, "")
}

// matchesFilters keeps the records whose members equal every query option; a record without
// the member does not match.
func matchesFilters(filters map[string]string) func(Entity) bool {
	return func(e Entity) bool {
		for k, want := range filters {
			if _, ok := lookup(e, filterKey(k)); !ok {
				return false
			}
			if str(e, filterKey(k)) != want {
				return false
			}
		}
		return true
	}
}
