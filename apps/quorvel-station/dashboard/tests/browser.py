"""Shared by the dashboard's browser tests: a headless quorvel-station with its endpoint, and
Debian's chromium driven through chromium-driver (python3-selenium), each started on a free
loopback port and stopped by its process id whatever the outcome.

Run with /usr/bin/python3 (Debian's, where python3-selenium lives).
"""
import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# Nothing of these tests goes through a proxy: every peer is on loopback.
for _name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(_name, None)
os.environ["no_proxy"] = os.environ["NO_PROXY"] = "127.0.0.1,localhost"
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(url, token=None, method="GET", headers=None):
    """(status, headers, body) of one request; status 0 when nothing answers."""
    request = urllib.request.Request(url, method=method, headers=dict(headers or {}))
    if token is not None:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with _opener.open(request, timeout=5) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()
    except OSError:
        return 0, {}, b""


def wait_until(what, condition, seconds, step=0.05):
    """Polls `condition` until it returns something true; that value, or Failure."""
    end = time.monotonic() + seconds
    last = None
    while True:
        try:
            value = condition()
            if value:
                return value
            last = value
        except Failure as e:
            last = e
        if time.monotonic() > end:
            raise Failure("%s: not within %.1f s (last: %r)" % (what, seconds, last))
        time.sleep(step)


def _descendants(pid):
    """Process ids below `pid`, found through /proc (parent of each process)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def _listening_ports(pid):
    """The IPv4 loopback ports on which process `pid` itself holds a listening socket (its
    open descriptors matched against the kernel's socket table)."""
    inodes = set()
    with contextlib.suppress(OSError):
        for fd in os.listdir("/proc/%d/fd" % pid):
            with contextlib.suppress(OSError):
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                if target.startswith("socket:["):
                    inodes.add(target[len("socket:["):-1])
    ports = set()
    with open("/proc/net/tcp", encoding="ascii") as f:
        next(f)
        for line in f:
            fields = line.split()
            address, port = fields[1].split(":")
            # 0A: listening; 0100007F: 127.0.0.1 as the kernel prints it
            if fields[3] == "0A" and address == "0100007F" and fields[9] in inodes:
                ports.add(int(port, 16))
    return ports


class _Driver(Service):
    """chromedriver on a port it binds itself (--port=0) and names in its log; the client is
    told that port only once the process we started is seen listening on it, so it can never
    meet another process's listener. A driver that does not come up is killed and another
    started, a few times."""

    ANNOUNCED = "ChromeDriver was started successfully on port "

    def __init__(self, folder):
        self.folder = folder
        self.attempts = 0
        self.process = None
        super().__init__(executable_path=CHROMEDRIVER, port=1)

    @property
    def service_url(self):
        # 127.0.0.1, not "localhost": the port is checked on IPv4 loopback only.
        return "http://127.0.0.1:%d" % self.port

    def command_line_args(self):
        return ["--port=0", "--log-path=" + self.log_path]

    def start(self):
        if self.process is not None and self.process.poll() is None:
            return  # started already (the webdriver calls start() once more)
        last = None
        for _ in range(3):
            try:
                return self._start_once()
            except Failure as e:
                last = e
                self._end()
        raise last

    def _start_once(self):
        self.attempts += 1
        self.log_path = os.path.join(self.folder, "chromedriver%d.txt" % self.attempts)
        with open(self.log_path, "wb"):
            pass
        self.process = subprocess.Popen(
            [self.path] + self.command_line_args(), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=True)
        pid = self.process.pid

        def announced():
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    at = line.find(self.ANNOUNCED)
                    if at >= 0:
                        return int(line[at + len(self.ANNOUNCED):].strip().rstrip("."))
            return None
        # A driver that ends is not waited for: the next attempt starts at once.
        end = time.monotonic() + 30
        port = None
        while port is None or port not in _listening_ports(pid):
            check(self.process.poll() is None,
                  "chromedriver ended at its start (exit %r)" % self.process.poll())
            check(time.monotonic() < end,
                  "chromedriver (pid %d) not listening on the port it named (%r) within 30 s"
                  % (pid, port))
            if port is None:
                port = announced()
            time.sleep(0.02)
        self.port = port

    def _end(self):
        if self.process is not None:
            _kill(_descendants(self.process.pid) + [self.process.pid])
            with contextlib.suppress(Exception):
                self.process.wait(5)


def _kill(pids):
    for pid in pids:
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.kill(pid, signal.SIGKILL)


class Host:
    """quorvel-station --headless --http 127.0.0.1:PORT on a component folder of its own."""

    def __init__(self, program, folder, args, port=0):
        self.program, self.folder, self.args, self.port = program, folder, list(args), port
        self.process = None
        self.runs = 0

    def start(self):
        self.runs += 1
        self.err_path = os.path.join(self.folder, "err%d.txt" % self.runs)
        self.out_path = os.path.join(self.folder, "out%d.txt" % self.runs)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE")}
        env["LC_ALL"] = "C.UTF-8"
        env["QT_QPA_PLATFORM"] = "offscreen"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                [self.program, "--headless", "--dir", self.folder, "--viewer", "true",
                 "--http", "127.0.0.1:%d" % self.port] + self.args,
                stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        marker = "quorvel-station: status endpoint http://127.0.0.1:"

        def named():
            with open(self.err_path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith(marker):
                        return int(line[len(marker):].split("/")[0])
            check(self.process.poll() is None, "quorvel-station ended at once:\n" + self.errors())
            return None
        self.port = wait_until("the endpoint's port on standard error", named, 15)
        self.started = time.monotonic()
        return self

    def url(self, path=""):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def status(self, token=None):
        code, _, body = http(self.url("status"), token)
        check(code == 200, "/status answered %d" % code)
        return json.loads(body)["stations"]

    def errors(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        """SIGTERM and its end (SIGKILL after 10 s); the exit status."""
        if self.process is None:
            return None
        p, self.process = self.process, None
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        return p.returncode


class Browser:
    """Headless chromium through chromedriver on a loopback port chromedriver chose."""

    def __init__(self, folder, network_log=False):
        self.profile = tempfile.mkdtemp(prefix="chromium-", dir=folder)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--no-proxy-server", "--window-size=1280,900",
                     "--user-data-dir=" + self.profile):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
        # The console's messages, for the failure report.
        # With `network_log`, also the browser's own record of every request (its DevTools
        # events), for the tests that count what the page asks.
        logs = {"browser": "ALL"}
        if network_log:
            logs["performance"] = "ALL"
        options.set_capability("goog:loggingPrefs", logs)
        self.requests = []  # (Unix time, URL) of each request the network log has shown
        self.service = _Driver(folder)
        self.driver = None
        self.service.start()
        self.pid = self.service.process.pid
        try:
            self.driver = webdriver.Chrome(service=self.service, options=options)
        except Exception:
            self.close()
            raise

    def close(self):
        below = _descendants(self.pid)
        with contextlib.suppress(Exception):
            if self.driver is not None:
                self.driver.quit()
        # Whatever chromedriver and chromium left running goes by its process id.
        _kill(below + [self.pid] + _descendants(self.pid))
        with contextlib.suppress(Exception):
            self.service.process.wait(5)
        shutil.rmtree(self.profile, ignore_errors=True)

    def console(self):
        with contextlib.suppress(Exception):
            return "\n".join(e["message"] for e in self.driver.get_log("browser"))
        return ""

    def requested(self, part):
        """The Unix times at which the browser sent a request whose URL holds `part`, from
        every tab, in the order sent (the network log, read up to now)."""
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                params = message["params"]
                self.requests.append((params["wallTime"], params["request"]["url"]))
        return sorted(t for t, url in self.requests if part in url)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def rows(self):
        """The station rows in the document, in their order on the screen: instance, lamp
        colour, the two lines, their titles, the heading and the captions."""
        return self.js("""
          const rows = [...document.querySelectorAll('#spacer .row')];
          const y = (r) => new DOMMatrix(getComputedStyle(r).transform).m42;
          rows.sort((a, b) => y(a) - y(b));
          return rows.map((r) => ({
            index: Number(r.dataset.index), instance: r.dataset.instance,
            lamp: r.querySelector('.lamp').title,
            lamp_css: getComputedStyle(r.querySelector('.lamp')).backgroundColor,
            heading: r.querySelector('.heading').textContent,
            communication_line: r.querySelector('.komm').textContent,
            communication_title: r.querySelector('.komm').title,
            error_line: r.querySelector('.err').textContent,
            error_title: r.querySelector('.err').title,
            caption1: r.querySelector('.c1.cap').textContent,
            caption2: r.querySelector('.c2.cap').textContent,
            level: r.querySelector('.level').textContent,
            reset_enabled: !r.querySelector('.reset').classList.contains('off'),
            facts: r.querySelector('.facts').textContent,
          }));""")


def run(test):
    """Runs test(folder, program) with the program of argv[1] in a fresh folder; prints the
    failure with what the processes said, and exits 0 or 1."""
    program = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="quorvel-dashboard-")
    try:
        test(folder, program)
    except Failure as e:
        print("FAILED:", e)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name.endswith(".txt") and os.path.isfile(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    print("---", name)
                    print(f.read()[-4000:])
        sys.exit(1)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("passed")


def settings(folder, *entries):
    """The component folder's settings file, section [General], CR LF."""
    with open(os.path.join(folder, "OX_Quorvel.ini"), "w", newline="") as f:
        f.write("[General]\r\n" + "".join(e + "\r\n" for e in entries))


@contextlib.contextmanager
def session(folder, program, args, port=0, stop_host=True, network_log=False):
    """A browser, then the host (so that the browser is ready when the stations start); both
    stopped by their process ids at the end, whatever happens."""
    browser = Browser(folder, network_log)
    host = Host(program, folder, args, port)
    try:
        host.start()
        yield browser, host
    except Failure:
        with open(os.path.join(folder, "console.txt"), "w") as f:
            f.write(browser.console())
        raise
    finally:
        if stop_host:
            host.stop()
        browser.close()
