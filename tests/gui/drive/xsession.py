"""Runs the kwt program under a real X server (Xvfb with the openbox window manager) and works it as a
user does: clicks, typed text, keys, closing windows; reads the screen back by OCR (tesseract, German).

Used by the drive scripts beside it; not part of ctest. Needs the Debian packages xvfb, openbox, xdotool,
imagemagick, tesseract-ocr and tesseract-ocr-deu.
"""
import os
import re
import subprocess
import tempfile
import time

# Centres of the main window's buttons in client coordinates (left 145 + 88, top + 12).
MAIN_BUTTONS = {
    'Fehler in der Datenbank beseitigen': (233, 72), 'Vollreorg': (233, 102), 'Indexe neu Aufbauen': (233, 132),
    'Tabelle bereinigen': (233, 162), 'Tabelle umbenennen': (233, 190), 'Tabelle leeren': (233, 215),
    'Tabelle löschen': (233, 242), 'Tabelle Struktur kopieren': (233, 272), 'Tabellen zusammenführen': (233, 302),
    'Tabelle Testen': (233, 372),
}
MAIN_CAPTION = 'KWT-Rovizuduveded für Paradox und D-Base'


def _run(cmd, env=None, timeout=60):
    return subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=timeout)


def _free_display():
    for n in range(60, 100):
        if not os.path.exists('/tmp/.X11-unix/X%d' % n) and not os.path.exists('/tmp/.X%d-lock' % n):
            return ':%d' % n
    raise RuntimeError('no free X display between :60 and :99')


class Session:
    """Xvfb, openbox and the program; ended in reverse order when the `with` block is left."""

    def __init__(self, program, out_dir, cwd=None):
        self.program = program
        self.out_dir = out_dir
        self.cwd = cwd
        self.env = None
        self.procs = []
        self.app = None
        self.shots = 0

    def __enter__(self):
        os.makedirs(self.out_dir, exist_ok=True)
        display = _free_display()
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop('QT_QPA_PLATFORM', None)
        self.procs.append(subprocess.Popen(['Xvfb', display, '-screen', '0', '1280x1024x24'],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1)
        self.procs.append(subprocess.Popen(['openbox'], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(0.5)
        self.app = subprocess.Popen([self.program], env=self.env, cwd=self.cwd,
                                    stdout=open(os.path.join(self.out_dir, 'program.log'), 'w'),
                                    stderr=subprocess.STDOUT)
        self.procs.append(self.app)
        if not self.window(MAIN_CAPTION, timeout=20):
            raise RuntimeError('the main window did not appear')
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        return False

    # ---- windows

    def xdo(self, *args):
        return _run(['xdotool', *args], env=self.env)

    def visible_windows(self):
        """(id, name, width, height) of every visible named window."""
        out = []
        for w in self.xdo('search', '--onlyvisible', '--name', '.').stdout.split():
            name = self.xdo('getwindowname', w).stdout.strip()
            geo = self.xdo('getwindowgeometry', '--shell', w).stdout
            size = dict(line.split('=', 1) for line in geo.split() if '=' in line)
            width, height = int(size.get('WIDTH', 0)), int(size.get('HEIGHT', 0))
            if name and width > 20 and height > 20:
                out.append((w, name, width, height))
        return out

    def window(self, name, timeout=10):
        """The id of the visible window named exactly `name`, or None."""
        end = time.time() + timeout
        while True:
            for w, n, _, _ in self.visible_windows():
                if n == name:
                    return w
            if time.time() > end:
                return None
            time.sleep(0.3)

    def gone(self, name, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if not any(n == name for _, n, _, _ in self.visible_windows()):
                return True
            time.sleep(0.3)
        return False

    # ---- input

    def click_main(self, caption):
        self.click(MAIN_CAPTION, *MAIN_BUTTONS[caption])

    def click(self, window_name, x, y):
        w = self.window(window_name)
        if not w:
            raise RuntimeError('no window %r to click in' % window_name)
        self.xdo('windowactivate', '--sync', w)
        self.xdo('mousemove', '--window', w, str(x), str(y), 'click', '1')
        time.sleep(0.3)

    def type(self, text):
        self.xdo('type', '--delay', '20', text)

    def key(self, *keys):
        self.xdo('key', *keys)
        time.sleep(0.2)

    def answer_open_dialog(self, path, title='Öffnen', timeout=15):
        w = self.window(title, timeout)
        if not w:
            raise RuntimeError('no file dialog %r' % title)
        self.xdo('windowactivate', '--sync', w)
        time.sleep(0.3)
        self.key('ctrl+a')
        self.type(path)
        self.key('Return')

    def close(self, window_name):
        """Closes the window as its close box does (the window manager's Alt+F4)."""
        w = self.window(window_name)
        if not w:
            raise RuntimeError('no window %r to close' % window_name)
        self.xdo('windowactivate', '--sync', w)
        self.key('alt+F4')

    # ---- the screen

    def screenshot(self, tag):
        self.shots += 1
        png = os.path.join(self.out_dir, '%02d-%s.png' % (self.shots, tag))
        _run(['import', '-window', 'root', png], env=self.env)
        return png

    def read(self, window_name, box=None):
        """OCR text of the window (client area), or of the part `box` = (x, y, w, h) of it."""
        w = self.window(window_name)
        if not w:
            return ''
        with tempfile.NamedTemporaryFile(suffix='.png', dir=self.out_dir, delete=False) as f:
            part = f.name
        try:
            _run(['import', '-window', w, part], env=self.env)
            crop = ['-crop', '%dx%d+%d+%d' % (box[2], box[3], box[0], box[1]), '+repage'] if box else []
            _run(['convert', part, *crop, '-resize', '300%', '-colorspace', 'Gray', part])
            return _run(['tesseract', part, '-', '-l', 'deu', '--psm', '6'], timeout=120).stdout
        finally:
            os.remove(part)

    def read_until(self, window_name, pattern, box=None, timeout=15):
        """Reads until `pattern` (a regular expression) matches; the match, or None and the last text."""
        end = time.time() + timeout
        text = ''
        while True:
            text = self.read(window_name, box)
            m = re.search(pattern, text, re.S)
            if m or time.time() > end:
                return m, text
            time.sleep(0.5)
