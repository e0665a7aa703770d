package main

import (
	"encoding/json"
	"fmt"
	"os/exec"
	"strconv"
	"strings"
	"time"
)

// volumeRow is the volume record as the API lists it, with the fields the C++ benchmark's
// record decodes.
type volumeRow struct {
	ID               string `json:"id"`
	Name             string `json:"name"`
	Type             string `json:"type"`
	CreationDate     string `json:"creationDate"`
	Size             int64  `json:"size"`
	GbSize           int64  `json:"sizeInGb"`
	DiskOfferingID   string `json:"diskOfferingId"`
	DiskOfferingName string `json:"diskOfferingName"`
	TemplateID       string `json:"templateId"`
	ZoneName         string `json:"zoneName"`
	ZoneID           string `json:"zoneId"`
	State            string `json:"state"`
	InstanceName     string `json:"instanceName"`
	InstanceID       string `json:"instanceId"`
	InstanceState    string `json:"instanceState"`
	Iops             int64  `json:"iops"`
}

// benchUUID and volumesReply write the same bytes as the C++ benchmark's reply of count volumes.
func benchUUID(n, salt uint64) string {
	const hex = "0123456789abcdef"
	x := n*0x9E3779B97F4A7C15 ^ salt
	var b strings.Builder
	for i := 0; i < 32; i++ {
		x ^= x >> 13
		x *= 0xff51afd7ed558ccd
		b.WriteByte(hex[x&15])
		if i == 7 || i == 11 || i == 15 || i == 19 {
			b.WriteByte('-')
		}
	}
	return b.String()
}

func volumesReply(count int) []byte {
	var b strings.Builder
	fmt.Fprintf(&b, `{"taskId":"","taskStatus":"","metadata":{"recordCount":%d,"page":1},"data":[`, count)
	for i := 0; i < count; i++ {
		if i != 0 {
			b.WriteString(",")
		}
		n := uint64(i)
		gb := 10 + i%90
		typ := "os"
		if i%3 != 0 {
			typ = "data"
		}
		fmt.Fprintf(&b, "\n{\"id\":\"%s\",\"name\":\"DATA-%d\",\"type\":\"%s\",\"creationDate\":\"2024-03-0%dT12:34:56+0000\","+
			"\"size\":%d,\"sizeInGb\":%d,\"diskOfferingId\":\"%s\",\"diskOfferingName\":\"SSD\",\"templateId\":\"%s\","+
			"\"zoneName\":\"QC-2\",\"zoneId\":\"%s\",\"state\":\"Ready\",\"instanceName\":\"node-%d\",\"instanceId\":\"%s\","+
			"\"instanceState\":\"Running\",\"iops\":%d}",
			benchUUID(n, 1), i, typ, 1+i%9, int64(gb)*1073741824, gb, benchUUID(n%17, 2), benchUUID(n%23, 3),
			benchUUID(n%3, 4), i, benchUUID(n, 5), 500+i%4500)
	}
	b.WriteString("\n]}")
	return []byte(b.String())
}

// goDecodeRate decodes the reply as the Go driver does (the envelope's members as raw messages,
// then the list from "data") and gives the median rate in MB/s of the body.
func goDecodeRate(body []byte, rounds int) (float64, error) {
	var rates []float64
	for r := 0; r < rounds; r++ {
		began := time.Now()
		var members map[string]json.RawMessage
		if err := json.Unmarshal(body, &members); err != nil {
			return 0, err
		}
		var list []volumeRow
		if err := json.Unmarshal(members["data"], &list); err != nil {
			return 0, err
		}
		if len(list) == 0 {
			return 0, fmt.Errorf("no volumes decoded")
		}
		rates = append(rates, float64(len(body))/1e6/time.Since(began).Seconds())
	}
	return median(rates), nil
}

// cppDecodeRate runs the C++ benchmark of the same decode and reads its rate in MB/s.
func cppDecodeRate(benchBinary string) (rate, replyMB float64, err error) {
	out, err := exec.Command(benchBinary, "--benchmark_filter=BM_DecodeVolumesReply",
		"--benchmark_format=json").Output()
	if err != nil {
		return 0, 0, fmt.Errorf("%s: %v", benchBinary, err)
	}
	var report struct {
		Benchmarks []struct {
			BytesPerSecond float64 `json:"bytes_per_second"`
			ReplyMB        float64 `json:"reply_MB"`
			ErrorMessage   string  `json:"error_message"`
		} `json:"benchmarks"`
	}
	if err := json.Unmarshal(out, &report); err != nil || len(report.Benchmarks) == 0 {
		return 0, 0, fmt.Errorf("%s: no benchmark report: %v", benchBinary, err)
	}
	b := report.Benchmarks[0]
	if b.ErrorMessage != "" {
		return 0, 0, fmt.Errorf("%s: %s", benchBinary, b.ErrorMessage)
	}
	return b.BytesPerSecond / 1e6, b.ReplyMB, nil
}

// decodeRates measures both decodes of the 100,000-volume list, the C++ one first.
func decodeRates(benchBinary string) (cpp, gov float64, err error) {
	cpp, replyMB, err := cppDecodeRate(benchBinary)
	if err != nil {
		return 0, 0, err
	}
	body := volumesReply(100000)
	if mb := float64(len(body)) / 1e6; strconv.FormatFloat(mb, 'f', 3, 64) != strconv.FormatFloat(replyMB, 'f', 3, 64) {
		return 0, 0, fmt.Errorf("the Go reply is %.3f MB, the C++ one %.3f MB: not the same list", mb, replyMB)
	}
	gov, err = goDecodeRate(body, 9)
	if err != nil {
		return 0, 0, err
	}
	fmt.Printf("\n== decode of a %.1f MB list of 100,000 volumes: C++ %.0f MB/s, Go encoding/json %.0f MB/s\n",
		replyMB, cpp, gov)
	return cpp, gov, nil
}
