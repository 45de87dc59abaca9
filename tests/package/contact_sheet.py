#!/usr/bin/python3
"""A contact sheet of the bundle's images, taken in a real browser.

Headless Chromium (Debian's chromium, driven by Debian's python3-selenium and chromium-driver,
as the settings panel's test drives it) shows every image the manifest names: the plugin and
category icons, and for each action its key at 144 and 72 px, its offline key at 72 px and its
list icon at 40 and 20 px on the host's dark list colour, each at its real size. The picture
is written as a PNG.

    contact_sheet.py --bundle DIR --out PNG

--bundle is a built bundle folder (build/package/com.brightwick.tarnvistrel.sdPlugin).
"""

import argparse
import html
import json
import os
import sys
import tempfile
import time
import urllib.parse

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError as error:  # pragma: no cover - said to the person who runs it
    print(f"contact_sheet: {error}: run scripts/install-deps (Debian's python3-selenium, "
          "chromium and chromium-driver)", file=sys.stderr)
    sys.exit(1)

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
LIST_BACKGROUND = "#2d2d2d"  # about the colour of the host's dark action list

STYLE = """
body { margin: 0; padding: 16px; background: #1e1e1e; color: #e6e6e6;
       font: 13px sans-serif; display: inline-block; }
h1 { font-size: 15px; margin: 0 0 12px; }
.grid { display: grid; grid-template-columns: repeat(2, auto); gap: 10px 28px; }
.action { display: grid; grid-template-columns: 150px 144px 72px 72px 80px;
          align-items: center; gap: 10px; }
.name { font-weight: bold; }
.name small { display: block; font-weight: normal; color: #a0a0a0; margin-top: 2px; }
.keys { display: flex; flex-direction: column; gap: 0; }
.list { background: %s; border-radius: 6px; padding: 10px; display: flex;
        align-items: center; gap: 12px; justify-content: center; }
.caption { color: #a0a0a0; font-size: 11px; text-align: center; }
.marks { display: flex; align-items: center; gap: 16px; margin-bottom: 16px; }
img { display: block; }
""" % LIST_BACKGROUND


def url(bundle, image, extension):
    return "file://" + urllib.parse.quote(os.path.join(bundle, image + extension))


def page(bundle, manifest):
    """The sheet's HTML: the plugin's own icons first, then one row per action."""
    rows = []
    for action in manifest["Actions"]:
        ready = action["States"][0]["Image"]
        offline = action["States"][1]["Image"]
        icon = action["Icon"]
        rows.append(f"""
<div class="action">
  <div class="name">{html.escape(action["Name"])}<small>{html.escape(action["UUID"].rsplit(".", 1)[-1])}</small></div>
  <img width="144" height="144" src="{url(bundle, ready, ".svg")}" alt="">
  <img width="72" height="72" src="{url(bundle, ready, ".svg")}" alt="">
  <img width="72" height="72" src="{url(bundle, offline, ".svg")}" alt="">
  <div class="list">
    <img width="40" height="40" src="{url(bundle, icon, ".svg")}" alt="">
    <img width="20" height="20" src="{url(bundle, icon, ".svg")}" alt="">
  </div>
</div>""")
    category = manifest["CategoryIcon"]
    plugin = manifest["Icon"]
    return f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>{STYLE}</style></head><body>
<h1>{html.escape(manifest["Name"])} {html.escape(manifest["Version"])}: key (144 and 72 px), offline key (72 px), list icon (40 and 20 px)</h1>
<div class="marks">
  <img width="128" height="128" src="{url(bundle, plugin, "@2x.png")}" alt="">
  <div class="list">
    <img width="56" height="56" src="{url(bundle, category, "@2x.png")}" alt="">
    <img width="28" height="28" src="{url(bundle, category, ".png")}" alt="">
  </div>
  <div class="caption">plugin icon (128 px of 512) and category icon (56 and 28 px)</div>
</div>
<div class="grid">{"".join(rows)}
</div>
</body></html>
"""


def wait_for(what, probe, timeout=20.0):
    """Polls `probe` until it returns a true value; raises with `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise RuntimeError(f"{what}: not within {timeout} s")
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--out", required=True)
    options = parser.parse_args()
    bundle = os.path.abspath(options.bundle)
    with open(os.path.join(bundle, "manifest.json"), encoding="utf-8") as file:
        manifest = json.load(file)

    with tempfile.TemporaryDirectory(prefix="contact-sheet-") as folder:
        sheet = os.path.join(folder, "sheet.html")
        with open(sheet, "w", encoding="utf-8") as file:
            file.write(page(bundle, manifest))
        browser = webdriver.ChromeOptions()
        browser.binary_location = CHROMIUM
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--allow-file-access-from-files", "--force-device-scale-factor=1",
                     "--hide-scrollbars", f"--user-data-dir={folder}/profile"):
            browser.add_argument(flag)
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=browser)
        try:
            driver.get("file://" + urllib.parse.quote(sheet))
            # Every image loaded, and none broken: a missing file shows as an empty box.
            wait_for("the images to load", lambda: driver.execute_script(
                "return Array.from(document.images).every(i => i.complete);"))
            broken = driver.execute_script(
                "return Array.from(document.images).filter(i => i.naturalWidth === 0)"
                ".map(i => decodeURIComponent(i.src));")
            if broken:
                raise RuntimeError("images that did not load: " + ", ".join(broken))
            width, height = driver.execute_script(
                "const r = document.body.getBoundingClientRect();"
                "return [Math.ceil(r.width), Math.ceil(r.height)];")
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
            if not driver.save_screenshot(options.out):
                raise RuntimeError(f"cannot write {options.out}")
        finally:
            driver.quit()
    print(f"contact sheet of {len(manifest['Actions'])} actions: {options.out} "
          f"({width} x {height} px)")


if __name__ == "__main__":
    try:
        main()
    except (OSError, RuntimeError, KeyError, ValueError) as error:
        print(f"contact_sheet: {error}", file=sys.stderr)
        sys.exit(1)
