// held-socket holds a listening socket the way systemd's socket unit does,
// starts velmora on it with LISTEN_FDS, and replaces the server the way the
// unit's reload does (velmora-check --strict on the new configuration, then
// SIGTERM and a new server on the same socket) while paced clients fetch a
// page: some on a new connection each time, some on kept-alive connections
// with Go's HTTP client (which sends an idempotent request again when its
// idle connection was closed under it), some on kept-alive connections that
// never retry. It prints the counts and exits 1 when a connection was
// refused, a retrying or new-connection client saw a failed answer, or a
// replacement did not do what it should.
//
//	held-socket -velmora BIN -check BIN -dir DIR -good N
//
// DIR holds .env and config.yml (rewritten here, one zone name per round).
package main

import (
	"bufio"
	"context"
	"errors"
	"flag"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"sync"
	"sync/atomic"
	"syscall"
	"time"
)

var (
	velmora = flag.String("velmora", "", "the server")
	check   = flag.String("check", "", "velmora-check")
	dir     = flag.String("dir", "", "working directory with .env")
	good    = flag.Int("good", 50, "replacements with a good configuration")
	pace    = flag.Duration("pace", 20*time.Millisecond, "pause between a client's requests")
	clients = flag.Int("clients", 3, "clients of each kind")
	load    = flag.String("load", "", "only the clients, on this address; a line on standard input ends a step")
)

const configText = `listen:
  web: %[1]s
  readTimeout: 30s
  writeTimeout: 30s
  shutdownGrace: 5s
zones:
  - name: %[2]s
    domains: [localhost]
    havePageContents: true
    basePath: localhost
    basePrefixURL: https://git.example.net/local
`

// A module listed twice: the server would stop on it.
const badText = configText + `    modules:
      - path: twice
      - path: twice
`

// listenAddr is the held socket's address, which the configuration names
// as the package's names velmora.socket's: the check finds it taken.
var listenAddr string

func writeConfig(text, name string) {
	if err := os.WriteFile(filepath.Join(*dir, "config.yml"), []byte(fmt.Sprintf(text, listenAddr, name)), 0o644); err != nil {
		fatal("write config: %v", err)
	}
}

func fatal(format string, args ...any) {
	fmt.Fprintf(os.Stderr, "held-socket: "+format+"\n", args...)
	os.Exit(2)
}

type counts struct {
	ok, refused, failed, cutIdle atomic.Int64
	slowest                      atomic.Int64 // nanoseconds
	lastFailure                  atomic.Value
}

func (c *counts) took(d time.Duration) {
	for {
		old := c.slowest.Load()
		if int64(d) <= old || c.slowest.CompareAndSwap(old, int64(d)) {
			return
		}
	}
}

func (c *counts) fail(err error) {
	c.failed.Add(1)
	c.lastFailure.Store(err.Error())
}

func (c *counts) String() string {
	last, _ := c.lastFailure.Load().(string)
	s := fmt.Sprintf("%d answered, %d refused, %d failed, slowest %v", c.ok.Load(), c.refused.Load(),
		c.failed.Load(), time.Duration(c.slowest.Load()).Round(time.Millisecond))
	if c.cutIdle.Load() > 0 {
		s += fmt.Sprintf(" (%d of the failures: kept-alive connection closed while idle)", c.cutIdle.Load())
	}
	if last != "" {
		s += "; last failure: " + last
	}
	return s
}

// page is what a client wants from an answer: 200 and the meta tag.
func page(status int, body []byte) error {
	if status != 200 || !strings.Contains(string(body), `<meta name="go-import" content="localhost/repo `) {
		return fmt.Errorf("status %d, body %.60q", status, body)
	}
	return nil
}

func refused(err error) bool { return errors.Is(err, syscall.ECONNREFUSED) }

// phase is 0 while the good configurations are applied, 1 for the bad
// one (in -load mode, the number of the step); each kind of client has
// counts for every phase.
var phase atomic.Int32

type kind [maxPhases]counts

const maxPhases = 32

func httpClient(ctx context.Context, k *kind, url string, client *http.Client) {
	for ctx.Err() == nil {
		c := &k[phase.Load()]
		start := time.Now()
		req, _ := http.NewRequest("GET", url, nil)
		req.Host = "localhost"
		resp, err := client.Do(req)
		if err == nil {
			body, rerr := io.ReadAll(resp.Body)
			resp.Body.Close()
			if err = rerr; err == nil {
				err = page(resp.StatusCode, body)
			}
		}
		switch {
		case err == nil:
			c.ok.Add(1)
			c.took(time.Since(start))
		case refused(err):
			c.refused.Add(1)
		default:
			c.fail(err)
		}
		time.Sleep(*pace)
	}
}

// rawClient keeps one connection alive by hand and never sends a request
// again: what a closed idle connection costs a client without retries.
//
// A failure counts for the phase of the connection's last answer (or of
// its making): a connection that a replacement closed may be found closed
// only at the next request, in the next phase.
func rawClient(ctx context.Context, k *kind, addr string) {
	var conn net.Conn
	var in *bufio.Reader
	var c *counts
	for ctx.Err() == nil {
		start := time.Now()
		reused := conn != nil
		if conn == nil {
			c = &k[phase.Load()]
			var err error
			if conn, err = net.Dial("tcp", addr); err != nil {
				if refused(err) {
					c.refused.Add(1)
				} else {
					c.fail(err)
				}
				conn = nil
				time.Sleep(*pace)
				continue
			}
			in = bufio.NewReader(conn)
		}
		_ = conn.SetDeadline(time.Now().Add(30 * time.Second))
		_, err := io.WriteString(conn, "GET /repo HTTP/1.1\r\nHost: localhost\r\n\r\n")
		var resp *http.Response
		if err == nil {
			resp, err = http.ReadResponse(in, nil)
		}
		if err == nil {
			body, rerr := io.ReadAll(resp.Body)
			resp.Body.Close()
			if err = rerr; err == nil {
				err = page(resp.StatusCode, body)
			}
		}
		if err == nil {
			c = &k[phase.Load()]
			c.ok.Add(1)
			c.took(time.Since(start))
			if resp.Close {
				conn.Close()
				conn = nil
			}
		} else {
			if reused && (errors.Is(err, io.EOF) || errors.Is(err, io.ErrUnexpectedEOF) ||
				errors.Is(err, syscall.ECONNRESET) || errors.Is(err, syscall.EPIPE)) {
				c.cutIdle.Add(1)
			}
			c.fail(err)
			conn.Close()
			conn = nil
		}
		time.Sleep(*pace)
	}
	if conn != nil {
		conn.Close()
	}
}

type server struct {
	cmd  *exec.Cmd
	done chan error
}

func start(listener *os.File, log *os.File) *server {
	// LISTEN_PID names the server itself: the shell's PID, which exec keeps.
	cmd := exec.Command("/bin/sh", "-c", `LISTEN_PID=$$ LISTEN_FDS=1 exec "$0"`, *velmora)
	cmd.Dir = *dir
	cmd.ExtraFiles = []*os.File{listener}
	cmd.Stdout = log
	cmd.Stderr = log
	cmd.Env = append(os.Environ(), "ASAN_OPTIONS=detect_leaks=0")
	if err := cmd.Start(); err != nil {
		fatal("start velmora: %v", err)
	}
	s := &server{cmd: cmd, done: make(chan error, 1)}
	go func() { s.done <- cmd.Wait() }()
	return s
}

func (s *server) stop() error {
	_ = s.cmd.Process.Signal(syscall.SIGTERM)
	select {
	case err := <-s.done:
		return err
	case <-time.After(20 * time.Second):
		_ = s.cmd.Process.Kill()
		return errors.New("did not stop within 20s of SIGTERM")
	}
}

func checkConfig() (bool, string) {
	cmd := exec.Command(*check, "--strict")
	cmd.Dir = *dir
	out, err := cmd.CombinedOutput()
	return err == nil, string(out)
}

// serving waits until a page shows the zone name.
func serving(url, name string) bool {
	deadline := time.Now().Add(20 * time.Second)
	client := &http.Client{Timeout: 5 * time.Second, Transport: &http.Transport{DisableKeepAlives: true}}
	for time.Now().Before(deadline) {
		req, _ := http.NewRequest("GET", url, nil)
		req.Host = "localhost"
		if resp, err := client.Do(req); err == nil {
			body, _ := io.ReadAll(resp.Body)
			resp.Body.Close()
			if strings.Contains(string(body), "Go Package Set: "+name+"\n") ||
				strings.Contains(string(body), "Go Package Set: "+name+"<") {
				return true
			}
		}
		time.Sleep(10 * time.Millisecond)
	}
	return false
}

// startLoad runs the three kinds of clients against addr until the
// context ends.
func startLoad(ctx context.Context, wg *sync.WaitGroup, addr string, fresh, retrying, never *kind) {
	url := "http://" + addr + "/repo"
	for i := 0; i < *clients; i++ {
		wg.Add(3)
		go func() {
			defer wg.Done()
			httpClient(ctx, fresh, url, &http.Client{Transport: &http.Transport{DisableKeepAlives: true}})
		}()
		go func() { defer wg.Done(); httpClient(ctx, retrying, url, &http.Client{Transport: &http.Transport{}}) }()
		go func() { defer wg.Done(); rawClient(ctx, never, addr) }()
	}
}

// loadSteps is -load: each line read names the step that ends with it,
// printed with the counts of its time as "STEP: KIND: COUNTS"; the end of
// input ends the load.
func loadSteps() {
	ctx, stop := context.WithCancel(context.Background())
	var wg sync.WaitGroup
	fresh, retrying, never := &kind{}, &kind{}, &kind{}
	startLoad(ctx, &wg, *load, fresh, retrying, never)
	var names []string
	lines := bufio.NewScanner(os.Stdin)
	for lines.Scan() && len(names) < maxPhases-1 {
		names = append(names, lines.Text())
		phase.Add(1)
	}
	// The failures of a step's connections may show only after it ended.
	time.Sleep(4 * *pace)
	stop()
	wg.Wait()
	for i, name := range names {
		fmt.Printf("%s: new connection each request: %s\n", name, fresh[i].String())
		fmt.Printf("%s: kept alive, retrying (Go's client): %s\n", name, retrying[i].String())
		fmt.Printf("%s: kept alive, never retrying: %s\n", name, never[i].String())
	}
}

func main() {
	flag.Parse()
	if *load != "" {
		loadSteps()
		return
	}
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fatal("listen: %v", err)
	}
	held, err := ln.(*net.TCPListener).File()
	if err != nil {
		fatal("listener file: %v", err)
	}
	addr := ln.Addr().String()
	listenAddr = addr
	url := "http://" + addr + "/repo"
	log, err := os.Create(filepath.Join(*dir, "velmora.log"))
	if err != nil {
		fatal("log: %v", err)
	}
	writeConfig(configText, "Round 0")
	current := start(held, log)
	if !serving(url, "Round 0") {
		fatal("the first server does not serve on the held socket (see %s)", log.Name())
	}

	ctx, stopLoad := context.WithCancel(context.Background())
	var wg sync.WaitGroup
	fresh, retrying, never := &kind{}, &kind{}, &kind{}
	startLoad(ctx, &wg, addr, fresh, retrying, never)

	problems := 0
	began := time.Now()
	for round := 1; round <= *good; round++ {
		name := fmt.Sprintf("Round %d", round)
		writeConfig(configText, name)
		if ok, out := checkConfig(); !ok {
			fatal("velmora-check --strict fails on a good configuration:\n%s", out)
		}
		if err := current.stop(); err != nil {
			fmt.Printf("round %d: the old server ended with %v\n", round, err)
			problems++
		}
		current = start(held, log)
		if !serving(url, name) {
			fmt.Printf("round %d: the new server does not serve %q\n", round, name)
			problems++
		}
	}
	goodTook := time.Since(began)

	// A bad configuration: the check fails, the running server stays.
	phase.Store(1)
	writeConfig(badText, "Round bad")
	ok, out := checkConfig()
	time.Sleep(500 * time.Millisecond)
	stopLoad()
	wg.Wait()
	ref := fresh[0].refused.Load() + retrying[0].refused.Load() + never[0].refused.Load()
	fail := fresh[0].failed.Load() + retrying[0].failed.Load()
	fmt.Printf("%d replacements with a good configuration in %v:\n", *good, goodTook.Round(time.Millisecond))
	fmt.Printf("  new connection each request: %s\n", fresh[0].String())
	fmt.Printf("  kept alive, retrying (Go's client): %s\n", retrying[0].String())
	fmt.Printf("  kept alive, never retrying: %s\n", never[0].String())
	fmt.Printf("a bad configuration: velmora-check --strict %s; the old server %s\n",
		map[bool]string{true: "PASSES (wrong)", false: "fails"}[ok],
		map[bool]string{true: "serves on", false: "is GONE"}[current.cmd.ProcessState == nil && serving(url, fmt.Sprintf("Round %d", *good))])
	fmt.Printf("  new connection each request: %s\n", fresh[1].String())
	fmt.Printf("  kept alive, retrying (Go's client): %s\n", retrying[1].String())
	fmt.Printf("  kept alive, never retrying: %s\n", never[1].String())
	if ok || !strings.Contains(out, "error: ") {
		fmt.Printf("the check's report on the bad configuration:\n%s", out)
		problems++
	}
	badFailed := fresh[1].failed.Load() + retrying[1].failed.Load() + never[1].failed.Load() +
		fresh[1].refused.Load() + retrying[1].refused.Load() + never[1].refused.Load()
	_ = current.stop()
	if ref != 0 || fail != 0 || badFailed != 0 || problems != 0 {
		fmt.Printf("FAIL: %d refused, %d failed answers while replacing, %d with the bad configuration, %d other problems\n",
			ref, fail, badFailed, problems)
		os.Exit(1)
	}
	fmt.Println("PASS")
}
