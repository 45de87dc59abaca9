#!/usr/bin/env python3
"""The settings panel in a real browser, against the real plugin executable.

Headless Chromium (Debian's chromium, driven by Debian's python3-selenium and chromium-driver)
loads the bundle's page from a copy of the bundle, the way the host shows it under a key (from its
file, or served over http://127.0.0.1 where the page must read its language file). A test
host relays between the page and the plugin as the host does; test applications record what
reaches them. The test types and clicks as a person would and reads what the panel shows.

    inspector_test.py --bundle DIR [--plugin EXE] [--screenshot PNG]

--bundle is the built bundle folder (its page, manifest and language file are used); --plugin
replaces the executable run from it (default: the bundle's bin/linux-x86_64 one); --screenshot
(or TARN_INSPECTOR_SCREENSHOT) writes a picture of the panel there.
"""

import argparse
import asyncio
import functools
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    import websockets
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError as error:  # pragma: no cover - reported as the test's failure
    print(f"inspector_test: {error}: run scripts/install-deps (Debian's python3-websockets, "
          "python3-selenium, chromium and chromium-driver)", file=sys.stderr)
    sys.exit(1)

BUNDLE_NAME = "com.brightwick.tarnvistrel.sdPlugin"
BUNDLED_EXECUTABLE = "bin/linux-x86_64/tarnvistrel-streamdeck"
ACTION = "com.brightwick.tarnvistrel.channel3"
ACTION_NUMBER = 3
KEY_CONTEXT = "KEYCONTEXT3"
DEVICE = "DEVICE1"
PLUGIN_UUID = "PLUGINUUID"
PANEL_UUID = "PANELUUID"
PORT_MESSAGE = "Port must be a number from 1 to 65535"
ADDRESS_EMPTY = "Address must not be empty"
ADDRESS_INVALID = "Address must be a host name or an IP address, without spaces, /, ?, # or @"
ADDRESS_CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                             "address_cases.json")
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

OPTIONS = argparse.Namespace(bundle=None, plugin=None, screenshot=None)


class Timeout(AssertionError):
    pass


def eventually(what, probe, timeout=10.0, describe=None):
    """Polls `probe` until it returns a true value (returned) or `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() >= deadline:
            detail = describe() if describe else repr(last)
            raise Timeout(f"{what}: not within {timeout} s; last seen: {detail}")
        time.sleep(0.02)


def free_bound_socket():
    """A TCP socket bound to a free loopback port and not listening: connecting to it is refused
    until it listens, and no other program can take the port meanwhile."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    return sock


class EventLoop:
    """An asyncio loop on a thread of its own for the test's WebSocket peers."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    def run(self, coroutine, timeout=10.0):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    def close(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)
        if not self.thread.is_alive():
            self.loop.close()


class Application:
    """A test application: a WebSocket endpoint that records every text frame it gets. Its port
    is reserved from the start and refuses connections until `start`."""

    def __init__(self, loop):
        self.loop = loop
        self.sock = free_bound_socket()
        self.port = self.sock.getsockname()[1]
        self.frames = []
        self.connections = 0
        self.server = None

    async def _handle(self, ws, path=None):
        self.connections += 1
        try:
            async for message in ws:
                self.frames.append(message)
        except websockets.ConnectionClosed:
            pass

    def start(self):
        async def serve():
            self.server = await websockets.serve(self._handle, sock=self.sock)
        self.loop.run(serve())

    def actions(self):
        return [json.loads(frame).get("action") for frame in self.frames]

    def close(self):
        if self.server is not None:
            async def stop():
                self.server.close()
                await self.server.wait_closed()
            self.loop.run(stop())
        else:
            self.sock.close()


class Host:
    """Relays between the plugin and the panel as the host does, on one port: registration of
    both, sendToPlugin to the plugin (on the key's context), sendToPropertyInspector to the panel,
    global settings stored and sent to the other side, getGlobalSettings answered to the asker,
    propertyInspectorDidAppear / Disappear while the panel is connected, willAppear for the key.

    For the cases a well-behaved host never makes: `hold_settings` keeps the panel's new global
    settings from the plugin until `release_settings`; `rewrite` changes them on the way (as a
    hand edit would); `to_panel` sends the panel a message as if from the plugin."""

    def __init__(self, loop, settings):
        self.loop = loop
        self.settings = dict(settings)
        self.plugin = None
        self.panel = None
        self.plugin_frames = []      # every frame the current plugin connection sent
        self.panel_frames = []       # every frame the panel sent
        self.plugin_registrations = 0
        self.panel_registrations = 0
        self.hold_settings = False
        self.held = False
        self.rewrite = None
        self.server = None
        self.port = 0

        async def serve():
            self.server = await websockets.serve(self._handle, "127.0.0.1", 0)
            self.port = self.server.sockets[0].getsockname()[1]
        loop.run(serve())

    def _did_receive(self):
        return json.dumps({"event": "didReceiveGlobalSettings",
                           "payload": {"settings": self.settings}})

    def _panel_event(self, event):
        return json.dumps({"action": ACTION, "event": event, "context": KEY_CONTEXT,
                           "device": DEVICE})

    async def _send(self, ws, text):
        if ws is not None:
            try:
                await ws.send(text)
            except websockets.ConnectionClosed:
                pass

    async def _handle(self, ws, path=None):
        try:
            registration = json.loads(await ws.recv())
        except (websockets.ConnectionClosed, ValueError):
            return
        if registration.get("event") == "registerPlugin":
            await self._serve_plugin(ws)
        elif registration.get("event") == "registerPropertyInspector":
            await self._serve_panel(ws, registration)

    async def _serve_plugin(self, ws):
        self.plugin = ws
        self.plugin_frames = []
        self.plugin_registrations += 1
        await self._send(ws, json.dumps({
            "action": ACTION, "event": "willAppear", "context": KEY_CONTEXT, "device": DEVICE,
            "payload": {"settings": {}, "coordinates": {"column": 0, "row": 0},
                        "state": 0, "isInMultiAction": False}}))
        if self.panel is not None:
            await self._send(ws, self._panel_event("propertyInspectorDidAppear"))
        try:
            async for text in ws:
                message = json.loads(text)
                self.plugin_frames.append(message)
                event = message.get("event")
                if event == "getGlobalSettings":
                    await self._send(ws, self._did_receive())
                elif event == "setGlobalSettings":
                    self.settings = message.get("payload")
                    await self._send(self.panel, self._did_receive())
                elif event == "sendToPropertyInspector" and message.get("context") == KEY_CONTEXT:
                    await self._send(self.panel, json.dumps({
                        "action": message.get("action"), "event": "sendToPropertyInspector",
                        "context": KEY_CONTEXT, "payload": message.get("payload")}))
        except websockets.ConnectionClosed:
            pass
        finally:
            if self.plugin is ws:
                self.plugin = None

    async def _serve_panel(self, ws, registration):
        if registration.get("uuid") != PANEL_UUID:
            return
        self.panel = ws
        self.panel_registrations += 1
        await self._send(self.plugin, self._panel_event("propertyInspectorDidAppear"))
        try:
            async for text in ws:
                message = json.loads(text)
                self.panel_frames.append(message)
                event = message.get("event")
                if event == "sendToPlugin" and message.get("context") == PANEL_UUID:
                    await self._send(self.plugin, json.dumps({
                        "action": message.get("action"), "event": "sendToPlugin",
                        "context": KEY_CONTEXT, "device": DEVICE,
                        "payload": message.get("payload")}))
                elif event == "setGlobalSettings":
                    settings = message.get("payload")
                    self.settings = self.rewrite(settings) if self.rewrite else settings
                    if self.hold_settings:
                        self.held = True
                    else:
                        await self._send(self.plugin, self._did_receive())
                elif event == "getGlobalSettings":
                    await self._send(ws, self._did_receive())
        except websockets.ConnectionClosed:
            pass
        finally:
            if self.panel is ws:
                self.panel = None
                await self._send(self.plugin, self._panel_event("propertyInspectorDidDisappear"))

    def press(self):
        async def press():
            for event in ("keyDown", "keyUp"):
                await self._send(self.plugin, json.dumps({
                    "action": ACTION, "event": event, "context": KEY_CONTEXT, "device": DEVICE,
                    "payload": {"settings": {}, "coordinates": {"column": 0, "row": 0},
                                "state": 0, "isInMultiAction": False}}))
        self.loop.run(press())

    def release_settings(self):
        """Hands the plugin the global settings held back since `hold_settings` was set."""
        async def release():
            self.hold_settings = False
            if self.held:
                self.held = False
                await self._send(self.plugin, self._did_receive())
        self.loop.run(release())

    def to_panel(self, payload):
        """Sends the panel `payload` as the plugin's sendToPropertyInspector would arrive."""
        async def send():
            await self._send(self.panel, json.dumps({
                "action": ACTION, "event": "sendToPropertyInspector", "context": KEY_CONTEXT,
                "payload": payload}))
        self.loop.run(send())

    def to_plugin(self, payload):
        """Sends the plugin `payload` as the panel's sendToPlugin would arrive."""
        async def send():
            await self._send(self.plugin, json.dumps({
                "action": ACTION, "event": "sendToPlugin", "context": KEY_CONTEXT,
                "device": DEVICE, "payload": payload}))
        self.loop.run(send())

    def plugin_payloads(self, event):
        """The payloads of the plugin's sendToPropertyInspector messages of kind `event`."""
        return [m["payload"] for m in self.plugin_frames
                if m.get("event") == "sendToPropertyInspector"
                and isinstance(m.get("payload"), dict) and m["payload"].get("event") == event]

    def drop_plugin(self):
        """Ends the plugin's connection, as the host does when it stops a plugin."""
        async def drop():
            if self.plugin is not None:
                await self.plugin.close()
        self.loop.run(drop())

    def panel_requests(self, request):
        return [m for m in self.panel_frames if m.get("event") == "sendToPlugin"
                and isinstance(m.get("payload"), dict) and m["payload"].get("request") == request]

    def panel_writes(self):
        return [m for m in self.panel_frames if m.get("event") == "setGlobalSettings"]

    def close(self):
        async def stop():
            self.server.close()
            await self.server.wait_closed()
        self.loop.run(stop())


class QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


class PanelTest(unittest.TestCase):
    """One plugin, one key (channel 3), its panel, and two test applications."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="inspector-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.home, "Library", "Application Support", "TarnVistrel",
                                   "config_1_10.json")
        os.makedirs(os.path.dirname(self.config))
        self.bundle = os.path.join(self.root, "Plugins", BUNDLE_NAME)
        if not os.path.isdir(OPTIONS.bundle):
            self.fail(f"no bundle at {OPTIONS.bundle}: build the package target first")
        shutil.copytree(OPTIONS.bundle, self.bundle, symlinks=True)
        self.executable = os.path.join(self.bundle, BUNDLED_EXECUTABLE)
        if OPTIONS.plugin:
            os.makedirs(os.path.dirname(self.executable), exist_ok=True)
            shutil.copy2(OPTIONS.plugin, self.executable)
        if not os.path.isfile(self.executable):
            self.fail(f"no plugin executable at {self.executable}")
        os.chmod(self.executable, 0o755)  # as the host does
        # The panel names the action as the manifest does.
        with open(os.path.join(self.bundle, "manifest.json")) as file:
            names = [a.get("Name") for a in json.load(file).get("Actions", [])
                     if a.get("UUID") == ACTION]
        self.assertEqual(len(names), 1, f"{ACTION} in the bundle's manifest")
        self.action_name = names[0]

        self.loop = EventLoop()
        self.addCleanup(self.loop.close)
        self.plugin = None
        self.plugin_runs = 0
        self.driver = None

    def tearDown(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except WebDriverException:
                pass
        self.stop_plugin()

    # The peers and the plugin.

    def make_app(self):
        app = Application(self.loop)
        self.addCleanup(app.close)
        return app

    def make_host(self, settings):
        host = Host(self.loop, settings)
        self.addCleanup(host.close)
        self.host = host
        return host

    def write_config(self, address, port):
        with open(self.config, "w") as file:
            json.dump({"streamdeck_ip": address, "streamdeck_port": str(port)}, file, indent=4)

    def start_plugin(self):
        self.plugin_runs += 1
        self.plugin_log = os.path.join(self.root, f"plugin-{self.plugin_runs}.log")
        registrations = self.host.plugin_registrations
        info = json.dumps({"application": {"language": "en", "platform": "linux"},
                           "plugin": {"uuid": "com.brightwick.tarnvistrel"}})
        with open(self.plugin_log, "w") as log:
            self.plugin = subprocess.Popen(
                [self.executable, "-port", str(self.host.port), "-pluginUUID", PLUGIN_UUID,
                 "-registerEvent", "registerPlugin", "-info", info],
                cwd=self.bundle, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                env={**os.environ, "HOME": self.home})
        eventually("the plugin registers", lambda: self.host.plugin_registrations > registrations,
                   describe=self.plugin_output)

    def stop_plugin(self):
        if self.plugin is None or self.plugin.poll() is not None:
            return
        self.host.drop_plugin()
        try:
            self.plugin.wait(5)
        except subprocess.TimeoutExpired:
            self.plugin.kill()
            self.plugin.wait(5)

    def plugin_output(self):
        try:
            with open(self.plugin_log) as log:
                return "plugin wrote:\n" + log.read()[-4000:]
        except OSError:
            return "(no plugin output)"

    # The browser, and the panel as a person sees it.

    def open_browser(self):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=800,800",
                     "--user-data-dir=" + os.path.join(self.root, "chromium")):
            options.add_argument(flag)
        # The browser's network log: every request the page makes, whatever its kind.
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        # The panel's width in the host's window.
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": 350, "height": 640, "deviceScaleFactor": 1,
                                     "mobile": False})
        self.host_call = None
        self.set_host_language("en")

    def set_host_language(self, language, platform="linux"):
        """The host calls the page's registration function once the page's DOM has loaded, with
        its language and platform in the info block; a change takes effect at the next page
        load."""
        if self.host_call is not None:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                        {"identifier": self.host_call})
        action_info = {"action": ACTION, "context": KEY_CONTEXT, "device": DEVICE,
                       "payload": {"settings": {}, "coordinates": {"column": 0, "row": 0}}}
        info = {"application": {"language": language, "platform": platform, "version": "6.9"},
                "plugin": {"uuid": "com.brightwick.tarnvistrel", "version": "1.10.0.0"},
                "devicePixelRatio": 1, "colors": {}, "devices": []}
        call = "window.connectElgatoStreamDeckSocket({}, {}, {}, {}, {});".format(
            json.dumps(str(self.host.port)), json.dumps(PANEL_UUID),
            json.dumps("registerPropertyInspector"), json.dumps(json.dumps(info)),
            json.dumps(json.dumps(action_info)))
        self.host_call = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": "document.addEventListener('DOMContentLoaded', () => { %s });" % call
        })["identifier"]

    def requested_urls(self):
        """Every URL the browser asked for since the last call, WebSockets included."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
            elif message["method"] == "Network.webSocketCreated":
                urls.append(message["params"]["url"])
        return urls

    def open_panel(self, base=None):
        """Loads the page from the bundle's folder, or from `base` (see serve_bundle)."""
        base = base or "file://" + self.bundle
        self.requested_urls()  # what the browser loaded before: its own start page
        self.driver.get(base + "/inspector/index.html")

    def start_with_panel(self):
        """Starts the plugin, then the browser with the panel loaded from the bundle."""
        self.start_plugin()
        self.open_browser()
        self.open_panel()

    def open_panel_and_wait(self):
        """Opens the panel and waits until it has registered with the host."""
        registrations = self.host.panel_registrations
        self.open_panel()
        eventually("the panel registers", lambda: self.host.panel_registrations > registrations)

    def serve_bundle(self):
        """Serves the bundle's folder over http://127.0.0.1 and returns its address: a plain
        browser does not let a page opened from a file read the files beside it."""
        handler = functools.partial(QuietFiles, directory=self.bundle)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(thread.join, 5)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return f"http://127.0.0.1:{server.server_address[1]}"

    # Texts as shown: an element that is not rendered shows nothing. One round trip per look.
    SHOWN = """
        const shown = (element) =>
            element && element.checkVisibility() ? element.innerText.trim() : '';
        const labelled = (text) => {
          const labels = [...document.querySelectorAll('label')]
              .filter((label) => label.innerText.trim() === text);
          return labels.length === 1 ? document.getElementById(labels[0].htmlFor) : null;
        };
    """

    def field(self, label):
        """The input a person finds by its label (the label's `for` names it)."""
        element = self.driver.execute_script(self.SHOWN + "return labelled(arguments[0]);", label)
        self.assertIsNotNone(element, f"one label {label!r}, naming its input")
        return element

    def field_message(self, label):
        """The message shown beside a field (the element its aria-describedby names)."""
        return self.driver.execute_script(self.SHOWN + """
            const input = labelled(arguments[0]);
            return shown(input && document.getElementById(
                input.getAttribute('aria-describedby')));""", label)

    def type_into(self, label, value):
        element = self.field(label)
        element.click()
        element.send_keys(Keys.CONTROL, "a")
        element.send_keys(Keys.BACKSPACE)
        if value:
            element.send_keys(value)

    def set_field(self, label, value):
        """Puts `value` into a field as a paste would, for texts a keyboard cannot type."""
        self.driver.execute_script(self.SHOWN + """
            const input = labelled(arguments[0]);
            input.value = arguments[1];
            input.dispatchEvent(new Event('input', {bubbles: true}));""", label, value)

    def buttons(self):
        """The buttons a person sees: caption -> enabled."""
        return {button.text: button.is_enabled()
                for button in self.driver.find_elements(By.CSS_SELECTOR, "button")
                if button.is_displayed()}

    def click(self, caption):
        buttons = self.driver.find_elements(By.XPATH, f'//button[normalize-space()="{caption}"]')
        self.assertEqual(len(buttons), 1, f"one button {caption!r}")
        eventually(f"{caption!r} is enabled", buttons[0].is_enabled)
        buttons[0].click()

    def english(self):
        """The panel's English texts by key, from the bundle's language file."""
        with open(os.path.join(self.bundle, "en.json"), encoding="utf-8") as file:
            return json.load(file)["Localization"]

    PARTS = ("actionName", "actionNumber", "linkStatus", "reason", "ignored", "inUse", "source",
             "sourceFile", "macHint", "splitText", "note")

    def panel_state(self):
        return self.driver.execute_script(self.SHOWN + """
            return Object.fromEntries(arguments[0].map(
                (id) => [id, shown(document.getElementById(id))]));""", list(self.PARTS))

    def wait_panel(self, what, timeout=10.0, **expected):
        """Waits until every named part of the panel shows the expected text (a callable
        checks the text instead)."""
        def matches():
            state = self.panel_state()
            for name, want in expected.items():
                have = state[name]
                if not (want(have) if callable(want) else have == want):
                    return False
            return True
        eventually(what, matches, timeout,
                   describe=lambda: f"{self.panel_state()}\n{self.plugin_output()}")

    def first_status_ms(self):
        """[opening to the first status shown, the host's connect call to it, opening to the
        page loaded] in ms, or None."""
        return self.driver.execute_script("""
            const first = performance.getEntriesByName('panel-first-status')[0];
            const connect = performance.getEntriesByName('panel-connect')[0];
            const loaded = performance.getEntriesByType('navigation')[0];
            return first && connect ? [first.startTime, first.startTime - connect.startTime,
                                       loaded.domContentLoadedEventStart]
                                    : null;""")

    def report_opening_times(self, times):
        """Prints the time from opening the panel to its first status (a figure, not a check)."""
        def summary(values):
            values = sorted(values)
            return "median {:.0f} ms (min {:.0f}, max {:.0f})".format(
                values[len(values) // 2], values[0], values[-1])
        print(f"panel opened {len(times)} times: first status {summary(t[0] for t in times)} "
              f"after opening; page loaded after {summary(t[2] for t in times)}; first status "
              f"{summary(t[1] for t in times)} after the host's connect call")

    def save_screenshot(self):
        path = OPTIONS.screenshot
        if not path:
            return
        height = self.driver.execute_script(
            "return Math.ceil(document.querySelector('main').getBoundingClientRect().bottom);")
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": 350, "height": height, "deviceScaleFactor": 2,
                                     "mobile": False})
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        self.assertTrue(self.driver.save_screenshot(path), f"screenshot written to {path}")
        print(f"screenshot of the panel: {path}")
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": 350, "height": 640, "deviceScaleFactor": 1,
                                     "mobile": False})

    def press_arrives(self, app, what):
        before = len(app.frames)
        self.host.press()
        eventually(what, lambda: len(app.frames) > before, 5.0,
                   describe=lambda: f"{app.frames}\n{self.plugin_output()}")
        self.assertEqual(app.actions()[before:], [ACTION_NUMBER], what)

    # The tests.

    def test_panel_shows_the_link_and_moves_it(self):
        other_keys = {"kept": ["by", "every", "writer"]}
        first = self.make_app()
        second = self.make_app()
        second.start()
        closed = free_bound_socket()  # a port that refuses connections
        self.addCleanup(closed.close)
        closed_port = closed.getsockname()[1]
        host = self.make_host(other_keys)
        self.write_config("127.0.0.1", first.port)
        first_address = f"127.0.0.1:{first.port}"
        second_address = f"127.0.0.1:{second.port}"

        self.start_with_panel()

        # Opened while the application is not running: Offline, and why.
        self.wait_panel("the first status", actionName=self.action_name,
                        actionNumber=f"action {ACTION_NUMBER}", linkStatus="Offline",
                        reason=lambda text: "Connection refused" in text, inUse=first_address,
                        source="TarnVistrel's settings file", sourceFile=self.config)
        opened = self.first_status_ms()
        self.assertIsNotNone(opened)
        print("first opening (a browser that has just started): first status {:.0f} ms after "
              "opening, {:.0f} ms after the host's connect call".format(*opened[:2]))
        self.assertEqual(self.field("Address").get_attribute("value"), "127.0.0.1")
        self.assertEqual(self.field("Port").get_attribute("value"), str(first.port))
        # Everything the page asked for came from the bundle's folder or the host's socket.
        inspector_url = "file://" + os.path.join(self.bundle, "inspector") + "/"
        requested = self.requested_urls()
        self.assertIn(inspector_url + "inspector.js", requested)
        self.assertEqual([url for url in requested if not url.startswith(inspector_url)
                          and url != f"ws://127.0.0.1:{host.port}/"], [])

        # The application starts: the panel follows the link to Ready, and the reason goes.
        first.start()
        self.wait_panel("Ready once the application runs", 15.0, linkStatus="Ready", reason="",
                        inUse=first_address)

        # Closed and opened again, as a person going from key to key: the status is there each
        # time.
        times = []
        for _ in range(5):
            self.driver.refresh()
            self.wait_panel("the status on reopening", linkStatus="Ready", inUse=first_address)
            times.append(self.first_status_ms())
        self.report_opening_times(times)

        # Input a person may get wrong: refused beside the field, nothing saved or tested.
        cases = [
            ("127.0.0.1", "0", "Port", PORT_MESSAGE),
            ("127.0.0.1", "65536", "Port", PORT_MESSAGE),
            ("127.0.0.1", "44a", "Port", PORT_MESSAGE),
            ("127.0.0.1", "4475.5", "Port", PORT_MESSAGE),
            ("127.0.0.1", "", "Port", PORT_MESSAGE),
            ("", "4475", "Address", ADDRESS_EMPTY),
            ("   ", "4475", "Address", ADDRESS_EMPTY),
            ("host/path", "4475", "Address", ADDRESS_INVALID),
            ("my host", "4475", "Address", ADDRESS_INVALID),
        ]
        for address, port, wrong, message in cases:
            with self.subTest(address=address, port=port):
                self.type_into("Address", address)
                self.type_into("Port", port)
                for button in ("Save", "Test connection"):
                    self.click(button)
                    eventually(f"the message beside {wrong}",
                               lambda: self.field_message(wrong) == message,
                               describe=lambda: self.field_message(wrong))
                right = "Port" if wrong == "Address" else "Address"
                self.assertEqual(self.field_message(right), "")

        # Test connection tries the fields' address without saving it or sending an action.
        self.type_into("Address", "127.0.0.1")
        self.type_into("Port", str(second.port))
        self.click("Test connection")
        self.wait_panel("a reachable test", 7.0, note=f"Reachable ({second_address})")
        # The page's frames arrive in order: this test's request is the first it sent.
        tests = [m["payload"] for m in host.panel_requests("test")]
        self.assertEqual(len(tests), 1, tests)
        self.assertEqual((tests[0]["address"], tests[0]["port"]), ("127.0.0.1", second.port))
        self.assertEqual(host.panel_writes(), [])
        self.type_into("Port", str(closed_port))
        self.click("Test connection")
        self.wait_panel("a refused test", 7.0,
                        note=lambda text: text.startswith(f"Not reachable (127.0.0.1:{closed_port})")
                        and "Connection refused" in text)
        self.assertGreaterEqual(second.connections, 1)
        self.assertEqual(second.frames, [])
        self.assertEqual(host.settings, other_keys)
        self.wait_panel("the link untouched by the tests", linkStatus="Ready",
                        inUse=first_address)

        # Save moves the link to the second application; the other keys stay.
        self.type_into("Address", " 127.0.0.1 ")
        self.type_into("Port", str(second.port))
        self.click("Save")
        self.wait_panel("the saved address in use", linkStatus="Ready", inUse=second_address,
                        source="this plugin's setting", sourceFile="",
                        note=f"Saved: the plugin now uses {second_address}")
        self.assertEqual(host.settings, {**other_keys, "applicationAddress": "127.0.0.1",
                                         "applicationPort": second.port})
        self.press_arrives(second, "a press after Save reaches the second application")
        self.save_screenshot()

        # With the plugin stopped nothing answers a test or confirms a save: the panel says so.
        self.stop_plugin()
        self.click("Test connection")
        self.assertFalse(self.buttons()["Test connection"], "the button waits for the answer")
        self.wait_panel("the test's time-out message", 9.0,
                        note="No answer from the plugin: is it running?")
        self.assertTrue(self.buttons()["Test connection"])
        self.click("Save")
        self.wait_panel("the unconfirmed save", 8.0, note="The plugin has not confirmed that it "
                        f"uses {second_address}: is it running?")

        # A restarted plugin uses the stored setting; the panel opened afresh shows it.
        self.start_plugin()
        self.driver.refresh()
        self.wait_panel("the restarted plugin's status", linkStatus="Ready",
                        inUse=second_address, source="this plugin's setting")
        self.press_arrives(second, "a press after the restart reaches the second application")

        # Use TarnVistrel's setting removes the two keys and moves the link back.
        presses_first = len(first.frames)
        self.click("Use TarnVistrel's setting")
        self.wait_panel("the settings file's address in use", linkStatus="Ready",
                        inUse=first_address, source="TarnVistrel's settings file",
                        note="TarnVistrel's own setting applies again")
        self.assertEqual(host.settings, other_keys)
        self.assertEqual(self.field("Address").get_attribute("value"), "127.0.0.1")
        self.assertEqual(self.field("Port").get_attribute("value"), str(first.port))
        self.assertEqual(len(first.frames), presses_first)
        self.press_arrives(first, "a press after the reset reaches the first application")

    def test_texts_from_settings_are_shown_as_text(self):
        # A settings file edited into something that is no address, and looks like markup.
        self.make_host({})
        self.write_config("<i>x</i>", 4475)
        self.start_with_panel()
        self.wait_panel("the settings file's value in the reason", linkStatus="Offline",
                        reason=lambda text: "Address not valid" in text and "<i>x</i>" in text
                        and "streamdeck_ip" in text)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "main i"), [])

    def test_address_rules_are_the_plugins(self):
        # The plugin's cases (tests/data/address_cases.json, held by the plugin's own test too)
        # through the page's functions, then typed into the fields.
        with open(ADDRESS_CASES, encoding="utf-8") as file:
            cases = json.load(file)
        self.make_host({})
        self.start_with_panel()
        self.wait_panel("the first status", linkStatus=lambda text: text in ("Ready", "Offline"))
        seen = self.driver.execute_script("""
            const [cases] = arguments;
            return {
              hosts: cases.hosts.map((row) => tarnAddress.normalizeHost(
                  row.text.repeat(row.times || 1))),
              ports: cases.ports.map((row) => tarnAddress.parsePort(row.value)),
              splits: cases.splits.map((row) => tarnAddress.splitHostPort(row.text)),
              offered: cases.hosts.map((row) => tarnAddress.splitHostPort(
                  row.text.repeat(row.times || 1)) !== null),
              notSplit: cases.notSplit.map((text) => tarnAddress.splitHostPort(text)),
            };""", cases)
        for row, got in zip(cases["hosts"], seen["hosts"]):
            with self.subTest(host=row["text"][:20], times=row.get("times")):
                times = row.get("times", 1)
                want = ({"host": row["host"] * times} if row["host"] is not None
                        else {"error": row["panel"]})
                self.assertEqual(got, want)
        for row, got in zip(cases["ports"], seen["ports"]):
            with self.subTest(port=row["value"]):
                self.assertEqual(got, row["port"])
        for row, got in zip(cases["splits"], seen["splits"]):
            with self.subTest(split=row["text"]):
                self.assertEqual(got, {"host": row["host"], "port": row["port"]})
        self.assertEqual(seen["notSplit"], [None] * len(cases["notSplit"]))

        # Each refused address is refused beside the field, in the panel's words for its rule
        # (or offered split: the next test), with nothing saved or tested.
        english = self.english()
        self.type_into("Port", "4475")
        for row, offered in zip(cases["hosts"], seen["offered"]):
            if row["host"] is not None or offered:
                continue
            text = row["text"] * row.get("times", 1)
            with self.subTest(refused=text[:20]):
                self.set_field("Address", text)
                self.click("Save")
                eventually("the message beside Address",
                           lambda: self.field_message("Address") == english[row["panel"]],
                           describe=lambda: self.field_message("Address"))
        self.assertEqual(self.host.panel_writes(), [])
        self.assertEqual(self.host.panel_requests("test"), [])

        # The plugin refuses them too, in its own words, when asked without the panel.
        for text in ("a:b", "user@host", "[::1", "ho\u0007st", "a" * 254, "host.local:4475"):
            with self.subTest(plugin=text[:20]):
                answers = len(self.host.plugin_payloads("testResult"))
                self.host.to_plugin({"request": "test", "id": f"rule-{answers}", "address": text,
                                     "port": 4475})
                answer = eventually("the plugin's answer", lambda: self.host.plugin_payloads(
                    "testResult")[answers:], describe=self.plugin_output)[0]
                self.assertEqual((answer["reachable"], answer["reason"]),
                                 (False, "Address not valid: address " + json.dumps(text)))

    def test_host_and_port_typed_together_are_offered_split(self):
        app = self.make_app()
        app.start()
        self.make_host({})
        self.write_config("127.0.0.1", 1)
        self.start_with_panel()
        self.wait_panel("the first status", inUse="127.0.0.1:1")

        # Offered as it is typed, and refused as it is, never saved with its port twice.
        for typed, host, port in (("192.168.1.20:4475", "192.168.1.20", "4475"),
                                  ("[fe80::1]:4475", "fe80::1", "4475"),
                                  ("host.local:4475", "host.local", "4475")):
            with self.subTest(typed=typed):
                self.type_into("Port", "80")
                self.type_into("Address", typed)
                self.wait_panel("the offer", splitText=f"Use {host} and port {port}?")
                for button in ("Save", "Test connection"):
                    self.click(button)
                    eventually("the message beside Address", lambda: self.field_message(
                        "Address") == "Address holds a port: the port goes in the Port field")
                self.click("Use them")
                self.wait_panel("the offer taken", splitText="")
                self.assertEqual(self.field("Address").get_attribute("value"), host)
                self.assertEqual(self.field("Port").get_attribute("value"), port)
                self.assertEqual(self.field_message("Address"), "")
        self.assertEqual(self.host.panel_writes(), [])
        self.assertEqual(self.host.panel_requests("test"), [])
        # An IPv6 address is never taken apart.
        self.type_into("Address", "fe80::1:4475")
        self.wait_panel("no offer for an IPv6 address", splitText="")

        # Taken and saved: the plugin uses the two halves.
        self.type_into("Address", f"127.0.0.1:{app.port}")
        self.click("Use them")
        self.click("Save")
        where = f"127.0.0.1:{app.port}"
        self.wait_panel("the split address in use", linkStatus="Ready", inUse=where,
                        source="this plugin's setting", note=f"Saved: the plugin now uses {where}")
        self.assertEqual(self.host.settings, {"applicationAddress": "127.0.0.1",
                                              "applicationPort": app.port})
        self.press_arrives(app, "a press reaches the split address")

    def test_saved_only_once_the_plugin_uses_it(self):
        app = self.make_app()
        app.start()
        host = self.make_host({})
        self.write_config("127.0.0.1", 1)
        self.start_with_panel()
        self.wait_panel("the first status", inUse="127.0.0.1:1")
        where = f"127.0.0.1:{app.port}"

        # The host holds the new settings back: the plugin's status still shows the old address,
        # so the panel waits, then says that nothing confirmed the save, and shows the
        # confirmation once the plugin has the settings.
        host.hold_settings = True
        self.type_into("Address", "127.0.0.1")
        self.type_into("Port", str(app.port))
        self.click("Save")
        unconfirmed = f"The plugin has not confirmed that it uses {where}: is it running?"
        self.wait_panel("saving", note=lambda text: text in (f"Saving {where}\u2026",
                                                             unconfirmed))
        self.wait_panel("the unconfirmed save", 8.0, inUse="127.0.0.1:1", note=unconfirmed)
        host.release_settings()
        self.wait_panel("the late confirmation", inUse=where, source="this plugin's setting",
                        note=f"Saved: the plugin now uses {where}")
        self.press_arrives(app, "a press reaches the saved address")

    def test_refused_setting_shows_the_plugins_reason(self):
        host = self.make_host({})
        self.write_config("127.0.0.1", 1)
        self.start_with_panel()
        self.wait_panel("the first status", inUse="127.0.0.1:1")

        # A setting the plugin refuses (changed on the way, as a hand edit would): the panel
        # shows the plugin's reason and never success.
        self.type_into("Address", "127.0.0.1")
        host.rewrite = lambda settings: {**settings, "applicationPort": "99999"}
        self.type_into("Port", "4475")
        self.click("Save")
        reason = 'Address not valid: applicationPort "99999" in this plugin\'s settings'
        self.wait_panel("the plugin's reason", ignored=reason,
                        note=f"The plugin does not use this address: {reason}")
        host.rewrite = None
        # Going back to TarnVistrel's setting removes the refused one: confirmed, and the row of
        # the refused setting goes.
        self.click("Use TarnVistrel's setting")
        self.wait_panel("the file's address in use", inUse="127.0.0.1:1", ignored="",
                        source="TarnVistrel's settings file",
                        note="TarnVistrel's own setting applies again")

    def test_plugins_answers_in_any_order(self):
        # The host plays the plugin here, to send what the plugin sends only in a race: a status
        # from before the new settings arrived, and a busy answer.
        host = self.make_host({})
        self.open_browser()
        self.open_panel_and_wait()
        status = {"event": "status", "status": "Ready", "reason": "", "address": "10.0.0.1",
                  "port": 4475, "source": "file", "file": "/f.json",
                  "actionName": self.action_name, "actionNumber": ACTION_NUMBER}
        host.to_panel(status)
        self.wait_panel("the first status", inUse="10.0.0.1:4475")

        self.type_into("Address", "10.0.0.2")
        self.click("Save")
        not_saved = ("Saving 10.0.0.2:4475\u2026",
                     "The plugin has not confirmed that it uses 10.0.0.2:4475: is it running?")
        self.wait_panel("saving", note=lambda text: text in not_saved)
        # Neither the old address from the plugin's setting nor the new one from the file
        # confirms the save.
        host.to_panel({**status, "source": "plugin"})
        host.to_panel({**status, "address": "10.0.0.2"})
        self.wait_panel("still not saved", inUse="10.0.0.2:4475",
                        source="TarnVistrel's settings file", note=lambda text: text in not_saved)
        # A refusal sent before the plugin had the new settings gives way to its confirmation.
        refused = "Address not valid: applicationAddress \"x y\" in this plugin's settings"
        host.to_panel({**status, "ignoredSetting": refused})
        self.wait_panel("the refusal", ignored=refused,
                        note=f"The plugin does not use this address: {refused}")
        host.to_panel({**status, "address": "10.0.0.2", "source": "plugin"})
        self.wait_panel("the confirmation", ignored="", source="this plugin's setting",
                        note="Saved: the plugin now uses 10.0.0.2:4475")

        # A busy answer is said as it is, and the button is free again.
        self.click("Test connection")
        test = eventually("the panel's test", lambda: host.panel_requests("test"))[-1]["payload"]
        self.assertFalse(self.buttons()["Test connection"])
        busy = "Busy: a test is already running or too many ran just now; try again in a few " \
               "seconds"
        host.to_panel({"event": "testResult", "id": test["id"], "reachable": False, "busy": True,
                       "reason": busy, "address": test["address"], "port": test["port"]})
        self.wait_panel("the busy answer", note=f"Not tested: {busy}")
        self.assertTrue(self.buttons()["Test connection"])

    def test_test_button_waits_and_busy_is_said_plainly(self):
        # A port that takes connections and never answers the WebSocket handshake: a test of it
        # runs until the plugin's own deadline.
        silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        self.addCleanup(silent.close)
        silent_port = silent.getsockname()[1]
        self.make_host({})
        self.write_config("127.0.0.1", 1)
        self.start_with_panel()
        self.wait_panel("the first status", inUse="127.0.0.1:1")

        self.type_into("Address", "127.0.0.1")
        self.type_into("Port", str(silent_port))
        self.click("Test connection")
        self.wait_panel("testing", note=f"Testing 127.0.0.1:{silent_port}\u2026")
        self.assertFalse(self.buttons()["Test connection"], "one test at a time")
        self.wait_panel("the test's answer", 9.0, note=lambda text: text.startswith(
            f"Not reachable (127.0.0.1:{silent_port})"))
        self.assertTrue(self.buttons()["Test connection"])

        # Another test of this key's panel runs (sent by the host here): the plugin answers the
        # panel's at once that it is busy, and the panel says so.
        self.host.to_plugin({"request": "test", "id": "other", "address": "127.0.0.1",
                             "port": silent_port})
        self.click("Test connection")
        busy = "Busy: a test is already running or too many ran just now; try again in a few " \
               "seconds"
        self.wait_panel("the busy answer", 3.0, note=f"Not tested: {busy}")
        self.assertTrue(self.buttons()["Test connection"])
        answers = [a for a in self.host.plugin_payloads("testResult") if a.get("busy")]
        self.assertEqual([(a["reachable"], a["reason"]) for a in answers], [(False, busy)])

    def test_windows_asks_for_the_macs_address(self):
        # On Windows TarnVistrel has no settings of its own: the plugin reports no address
        # (scripted here: the Linux executable always has one).
        none = {"event": "status", "status": "Offline", "address": "", "port": 4475,
                "source": "none", "actionName": self.action_name, "actionNumber": ACTION_NUMBER,
                "reason": "No address set: TarnVistrel runs on a Mac; enter that Mac's address "
                          "in this plugin's settings panel"}
        mac_hint = "TarnVistrel runs on a Mac: enter that Mac's address and port, then Save"
        host = self.make_host({})
        self.open_browser()
        for platform in ("windows", "mac"):
            with self.subTest(platform=platform):
                self.set_host_language("en", platform)
                self.open_panel_and_wait()
                host.to_panel(none)
                self.wait_panel("no address", linkStatus="Offline", inUse="",
                                source="no address set", reason=none["reason"],
                                macHint=mac_hint)
                self.assertNotIn("Use TarnVistrel's setting", self.buttons())
                self.assertEqual(self.field("Address").get_attribute("value"), "")
                self.assertEqual(self.field("Port").get_attribute("value"), "4475")

        # Once the Mac's address is saved and in use, the question goes; on Windows there is
        # still no TarnVistrel setting to go back to.
        self.set_host_language("en", "windows")
        self.open_panel_and_wait()
        host.to_panel(none)
        self.wait_panel("no address", macHint=mac_hint)
        self.type_into("Address", "grading-mac.local")
        self.click("Save")
        self.wait_panel("saving", note="Saving grading-mac.local:4475\u2026")
        self.assertEqual(host.settings, {"applicationAddress": "grading-mac.local",
                                         "applicationPort": 4475})
        host.to_panel({**none, "address": "grading-mac.local", "source": "plugin",
                       "reason": "Connection refused"})
        self.wait_panel("the Mac's address in use", macHint="", source="this plugin's setting",
                        inUse="grading-mac.local:4475",
                        note="Saved: the plugin now uses grading-mac.local:4475")
        self.assertNotIn("Use TarnVistrel's setting", self.buttons())

    def test_panel_in_the_hosts_language(self):
        # The application is not running: the panel shows Offline and the plugin's reason.
        closed = free_bound_socket()
        self.addCleanup(closed.close)
        closed_port = closed.getsockname()[1]
        self.make_host({})
        self.write_config("127.0.0.1", closed_port)
        self.start_plugin()
        self.open_browser()
        base = self.serve_bundle()

        def lookups(language):
            with open(os.path.join(self.bundle, f"{language}.json"), encoding="utf-8") as file:
                return json.load(file)["Localization"]
        english = lookups("en")
        # A language file that lacks one text, and a language whose file is missing.
        french = lookups("fr")
        del french["saveButton"]
        with open(os.path.join(self.bundle, "fr.json"), "w", encoding="utf-8") as file:
            json.dump({"Localization": french}, file, ensure_ascii=False)
        os.remove(os.path.join(self.bundle, "ko.json"))

        cases = [  # the host's language, where the page comes from, its texts, <html lang>
            ("de", base, {**english, **lookups("de")}, "de"),
            ("zh_TW", base, {**english, **lookups("zh_TW")}, "zh-TW"),
            ("fr", base, {**english, **french}, "fr"),
            ("ko", base, english, "en"),
            ("pt", base, english, "en"),
            ("de", "file://" + self.bundle, english, "en"),  # the browser lets it read no file
        ]
        self.assertNotEqual(lookups("de")["saveButton"], english["saveButton"])
        for language, origin, texts, html_lang in cases:
            with self.subTest(language=language, origin=origin.split(":")[0]):
                self.set_host_language(language)
                self.open_panel(origin)
                self.wait_panel("the status in the host's language",
                                linkStatus=texts["statusOffline"],
                                actionNumber=texts["actionNumber"].replace("{0}", "3"),
                                source=texts["sourceFile"],
                                reason=lambda text: "Connection refused" in text)
                self.assertEqual(self.driver.execute_script(
                    "return document.documentElement.lang;"), html_lang)
                if html_lang != "en":  # a figure, not a check
                    read, status = self.driver.execute_script("""
                        const mark = (name) => performance.getEntriesByName(name)[0].startTime;
                        return [mark('panel-language') - mark('panel-connect'),
                                mark('panel-first-status') - mark('panel-connect')];""")
                    print(f"{language}: language file read {read:.0f} ms, first status "
                          f"{status:.0f} ms after the host's connect call")
                labels = self.driver.execute_script("""
                    return [...document.querySelectorAll('.label')]
                        .filter((label) => label.checkVisibility())
                        .map((label) => label.innerText.trim()).filter((text) => text);""")
                self.assertEqual(labels, [texts[key] for key in (
                    "actionLabel", "linkLabel", "reasonLabel", "inUseLabel", "fromLabel",
                    "addressLabel", "portLabel")])
                self.assertEqual(self.field(texts["addressLabel"]).get_attribute("value"),
                                 "127.0.0.1")
                self.assertEqual(list(self.buttons()), [texts["saveButton"],
                                                        texts["useFileButton"],
                                                        texts["testButton"]])
                # Messages the page makes, one with the plugin's reason inside.
                port = texts["portLabel"]
                self.type_into(port, "0")
                self.click(texts["saveButton"])
                eventually("the port's message",
                           lambda: self.field_message(port) == texts["portInvalid"],
                           describe=lambda: self.field_message(port))
                self.type_into(port, str(closed_port))
                self.click(texts["testButton"])
                where = f"127.0.0.1:{closed_port}"
                before, _, after = texts["notReachable"].replace("{0}", where).partition("{1}")
                self.wait_panel("the test's result", 7.0, note=lambda text: text.startswith(
                    before) and text.endswith("Connection refused" + after))
                if origin == base:
                    # The bundle's own files and the host's socket, nothing else.
                    self.assertEqual([url for url in self.requested_urls()
                                      if not url.startswith(base + "/")
                                      and url != f"ws://127.0.0.1:{self.host.port}/"], [])
        self.assertEqual(self.host.panel_writes(), [])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--plugin", default=os.environ.get("TARN_INSPECTOR_PLUGIN", ""))
    parser.add_argument("--screenshot", default=os.environ.get("TARN_INSPECTOR_SCREENSHOT", ""))
    options, rest = parser.parse_known_args()
    OPTIONS.bundle, OPTIONS.plugin, OPTIONS.screenshot = options.bundle, options.plugin, \
        options.screenshot
    for tool in (CHROMIUM, CHROMEDRIVER):
        if not os.path.exists(tool):
            print(f"inspector_test: {tool} is missing: run scripts/install-deps", file=sys.stderr)
            return 1
    program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
