#!/usr/bin/env python3
"""Typing into the inspector's grid as a user does, under Xvfb and openbox, then a kill.

    python3 tests/gui/drive/grid_drive.py [BUILD_DIR] [OUT_DIR]

BUILD_DIR holds bin/kwt and bin/kwt-cli (default: build); OUT_DIR receives the screenshots, the program's
output and the pxlib reader built here (default: a new folder under /tmp). Copies of CUSTOMER.DB
(paradoxdriver) and Test.DB (lazarus-paradox/BdeTest) from the real fixtures (KWT_FIXTURES, default
../shared/fixtures/real beside the repository) are edited in a scratch folder:

- CUSTOMER.DB: Ctrl+End, F2 on FirstName, "-Neu" typed, Down: the value is stored and a new record starts;
  the new record is typed (first and last name, e-mail, city) and left with Up; the first record's city,
  a field of the secondary index, is changed and left with Down.
- Test.DB: the key of the third record is changed so that the record moves into another block, and left
  with Up; the cursor goes down across the block boundary and a number is typed into a record there.

While the window is open and idle after the posts, the files are read by `kwt-cli dump`; then the program is
killed with SIGKILL. Afterwards every typed value must be in the files as our dump and as pxlib (a Paradox
library nobody here wrote) read them, the header's count must be pxlib's record count, and `kwt-cli verify`
must find the table sound, its primary and secondary indexes included.

A last session under a dark desktop theme (QT_QPA_PLATFORMTHEME=gtk3, GTK_THEME=Adwaita:dark) shows
CUSTOMER.DB: the text of every row must stand out from its background (both row colours), and the last
names are read back by OCR. KWT_DRIVE_SESSIONS=customer,test,dark chooses the sessions (default all).
Exit status 0 when every check held.
"""
import csv
import datetime
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..'))

# Places in the inspector's client area (765 x 588 as first shown).
FIRST_ROW = (60, 200)          # a cell of the grid's first row (title row above it)
GRID = (0, 174, 765, 354)

results = []


def check(what, ok, detail=''):
    results.append(ok)
    print('%s %s%s' % ('PASS' if ok else 'FAIL', what, (': ' + detail) if detail and not ok else ''))
    sys.stdout.flush()
    return ok


def dump(cli, table):
    run = subprocess.run([cli, 'dump', table], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError('kwt-cli dump %s: %s' % (table, run.stderr.strip()))
    return list(csv.DictReader(io.StringIO(run.stdout)))


def pxlib(reader, table):
    """(header count, field names, records as dicts of canonical values) as pxlib reads the table."""
    run = subprocess.run([reader, table], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError('pxlib: %s' % run.stderr.strip())
    lines = run.stdout.split('\n')
    count = int(lines[0].split()[1])
    names = lines[1].split('\t')[1:]
    records = [dict(zip(names, line.split('\t'))) for line in lines[2:] if line]
    return count, names, records


def verify(cli, table):
    run = subprocess.run([cli, 'verify', table], capture_output=True, text=True)
    return run.returncode, (run.stdout + run.stderr).strip()


def day(iso):
    """pxlib's canonical form of a date: its day number, 0001-01-01 being day 1."""
    return str(datetime.date.fromisoformat(iso).toordinal())


def build_pxlib_reader(out):
    exe = os.path.join(out, 'pxlib_dump')
    subprocess.run(['g++', '-std=c++20', '-O1', '-I', REPO, os.path.join(REPO, 'tests/gui/drive/pxlib_dump.cpp'),
                    os.path.join(REPO, 'tests/interop/pxlib_peer.cpp'), '-lpx', '-o', exe], check=True)
    return exe


def copy_family(src_dir, stem, work):
    for name in os.listdir(src_dir):
        if os.path.splitext(name)[0].upper() == stem.upper():
            shutil.copy(os.path.join(src_dir, name), work)
            os.chmod(os.path.join(work, name), 0o644)


class Grid:
    """The inspector with a table open, worked by keys."""

    def __init__(self, s, table):
        self.s = s
        s.click_main('Tabelle Testen')
        s.answer_open_dialog(table)
        check('the inspector shows %s' % os.path.basename(table), bool(s.window('Form2', 15)))
        time.sleep(0.5)
        s.click('Form2', *FIRST_ROW)
        self.keys('ctrl+Home', 'Home')

    def keys(self, *keys, pause=0.25):
        for k in keys:
            self.s.key(k)
            time.sleep(pause)

    def type_in_cell(self, text, open_key='F2'):
        """Opens the cell's editor (F2, or the first typed key), selects what it holds and types `text`."""
        if open_key:
            self.keys(open_key, 'ctrl+a')
        self.s.type(text)
        time.sleep(0.3)


def customer_session(build, work, reader, out):
    cli = os.path.join(build, 'bin', 'kwt-cli')
    table = os.path.join(work, 'CUSTOMER.DB')
    before = dump(cli, table)
    trent = before[-1]
    first = before[0]
    with xsession.Session(os.path.join(build, 'bin', 'kwt'), os.path.join(out, 'customer'), cwd=work) as s:
        g = Grid(s, table)
        # FirstName of the last record; Down posts it and starts a new record.
        g.keys('Right', 'ctrl+End')
        g.type_in_cell(trent['FirstName'] + '-Neu')
        s.screenshot('typed-into-the-last-record')
        g.keys('Down')
        s.screenshot('new-record-started')
        rows = dump(cli, table)
        check('Down on the last record stored the typed first name',
              any(r['CustNo'] == trent['CustNo'] and r['FirstName'] == trent['FirstName'] + '-Neu' for r in rows),
              'files hold %r' % [r['FirstName'] for r in rows if r['CustNo'] == trent['CustNo']])
        # The new record: first name, Tab, last name, Tab, e-mail, Tab, Tab, city; Up leaves and posts it.
        g.type_in_cell('Neue', open_key=None)
        g.keys('Tab')
        g.type_in_cell('Kundin', open_key=None)
        g.keys('Tab')
        g.type_in_cell('neu@example.org', open_key=None)
        g.keys('Tab', 'Tab')
        g.type_in_cell('Bonn', open_key=None)
        s.screenshot('new-record-typed')
        g.keys('Up')
        # The first record's city (secondary index City): Ctrl+Home stays in the column; Down posts.
        g.keys('ctrl+Home')
        g.type_in_cell('Koeln am Rhein')
        g.keys('Down')
        time.sleep(1)
        s.screenshot('idle-after-the-posts')
        rows = dump(cli, table)
        check('while the window is open and idle, the files hold every posted value',
              len(rows) == len(before) + 1
              and any(r['FirstName'] == 'Neue' and r['LastName'] == 'Kundin' and r['City'] == 'Bonn' for r in rows)
              and any(r['CustNo'] == first['CustNo'] and r['City'] == 'Koeln am Rhein' for r in rows),
              'read %d records' % len(rows))
        code, text = verify(cli, table)
        check('while the window is open and idle, verify finds the table sound', code == 0, text)
        time.sleep(2)
        s.app.kill()
        s.app.wait(10)
        check('the program was killed', s.app.returncode == -9, 'exit status %r' % s.app.returncode)

    rows = dump(cli, table)
    count, names, px = pxlib(reader, table)
    check('after the kill: our dump reads %d records' % (len(before) + 1), len(rows) == len(before) + 1,
          'read %d' % len(rows))
    check('after the kill: pxlib reads %d records, the header counts them' % (len(before) + 1),
          len(px) == len(before) + 1 and count == len(px), 'pxlib %d, header %d' % (len(px), count))
    by_no = {r['CustNo']: r for r in px}
    check('after the kill: pxlib reads the typed first name', by_no.get(trent['CustNo'], {}).get('FirstName') ==
          trent['FirstName'] + '-Neu', repr(by_no.get(trent['CustNo'])))
    new = [r for r in px if r['FirstName'] == 'Neue']
    check('after the kill: pxlib reads the new record', len(new) == 1 and new[0]['LastName'] == 'Kundin'
          and new[0]['EMail'] == 'neu@example.org' and new[0]['City'] == 'Bonn', repr(new))
    check('after the kill: pxlib reads the changed city', by_no.get(first['CustNo'], {}).get('City') ==
          'Koeln am Rhein', repr(by_no.get(first['CustNo'])))
    unchanged = [r for r in before[1:-1]]
    ours = {r['CustNo']: r for r in rows}
    check('after the kill: the other records are as they were',
          all(ours.get(r['CustNo']) == r for r in unchanged))
    check('after the kill: the dates are what pxlib reads',
          all(by_no[r['CustNo']]['DateEntered'] == (day(r['DateEntered']) if r['DateEntered'] else '<null>')
              for r in rows if r['CustNo'] in by_no))
    code, text = verify(cli, table)
    check('after the kill: verify finds CUSTOMER.DB sound, indexes included', code == 0, text)


def test_db_session(build, work, reader, out):
    cli = os.path.join(build, 'bin', 'kwt-cli')
    table = os.path.join(work, 'Test.DB')
    before = dump(cli, table)
    third = before[2]
    with xsession.Session(os.path.join(build, 'bin', 'kwt'), os.path.join(out, 'test-db'), cwd=work) as s:
        g = Grid(s, table)
        # The third record's key: it moves into another block; Up posts and leaves it.
        g.keys('Down', 'Down')
        g.type_in_cell('Zzzz')
        s.screenshot('new-key-typed')
        g.keys('Up')
        time.sleep(0.5)
        moved = dump(cli, table)
        check('Test.DB: the new key is stored, the old one gone',
              [r['Char'] for r in moved].count('Zzzz') == 1 and third['Char'] not in [r['Char'] for r in moved],
              repr([r['Char'] for r in moved]))
        # Down across the block boundary, a number typed, Down again past it.
        g.keys('ctrl+Home', *(['Down'] * 12), pause=0.15)
        target = moved[12]
        g.keys('Right')
        g.type_in_cell('77')
        g.keys(*(['Down'] * 4), pause=0.15)
        g.keys(*(['Up'] * 9), pause=0.15)
        time.sleep(1)
        s.screenshot('idle-after-the-posts')
        code, text = verify(cli, table)
        check('Test.DB: while the window is open and idle, verify finds the table sound', code == 0, text)
        time.sleep(2)
        s.app.kill()
        s.app.wait(10)
        check('the program was killed', s.app.returncode == -9, 'exit status %r' % s.app.returncode)

    rows = dump(cli, table)
    count, names, px = pxlib(reader, table)
    check('Test.DB after the kill: %d records, the header counts them' % len(before),
          len(rows) == len(before) and len(px) == len(before) and count == len(before),
          'dump %d, pxlib %d, header %d' % (len(rows), len(px), count))
    keys = [r['Char'] for r in px]
    check('Test.DB after the kill: pxlib reads the new key once and not the old one',
          keys.count('Zzzz') == 1 and third['Char'] not in keys, repr(keys))
    by_key = {r['Char']: r for r in px}
    check('Test.DB after the kill: pxlib reads the number typed into %r' % target['Char'],
          by_key.get(target['Char'], {}).get('Short') == '77', repr(by_key.get(target['Char'])))
    zz = by_key.get('Zzzz', {})
    check('Test.DB after the kill: the moved record keeps its values', zz.get('Short') == third['Short']
          and zz.get('Long') == third['Long'] and zz.get('Date') == day(third['Date']), repr(zz))
    code, text = verify(cli, table)
    check('Test.DB after the kill: verify finds the table sound, the primary index included', code == 0, text)


def gray_lines(png, box):
    """The part `box` = (x, y, w, h) of a screenshot as lines of grey values (0-255)."""
    raw = subprocess.run(['convert', png, '-crop', '%dx%d+%d+%d' % (box[2], box[3], box[0], box[1]), '+repage',
                          '-colorspace', 'Gray', '-depth', '8', 'gray:-'], capture_output=True, check=True).stdout
    w = box[2]
    return [list(raw[i:i + w]) for i in range(0, len(raw) - w + 1, w)]


def row_bands(lines):
    """Runs of lines that share a background (its grey value, the line's median), at least 8 lines high:
    the grid's rows, without the cell lines between them."""
    bands, start = [], 0
    medians = [sorted(line)[len(line) // 2] for line in lines]
    for y in range(1, len(lines) + 1):
        if y == len(lines) or abs(medians[y] - medians[start]) > 24:
            if y - start >= 8:
                bands.append((start, y, medians[start]))
            start = y
    return bands


def dark_session(build, work, out):
    table = os.path.join(work, 'CUSTOMER.DB')
    people = dump(os.path.join(build, 'bin', 'kwt-cli'), table)
    saved = {k: os.environ.get(k) for k in ('QT_QPA_PLATFORMTHEME', 'GTK_THEME')}
    os.environ['QT_QPA_PLATFORMTHEME'] = 'gtk3'
    os.environ['GTK_THEME'] = 'Adwaita:dark'
    try:
        with xsession.Session(os.path.join(build, 'bin', 'kwt'), os.path.join(out, 'dark'), cwd=work) as s:
            s.click_main('Tabelle Testen')
            s.answer_open_dialog(table)
            w = s.window('Form2', 15)
            check('dark theme: the inspector is shown', bool(w))
            time.sleep(1)
            s.click('Form2', *FIRST_ROW)
            s.key('ctrl+Home')
            time.sleep(0.5)
            png = s.screenshot('dark-theme')
            part = os.path.join(out, 'dark', 'form2.png')
            subprocess.run(['import', '-window', w, part], env=s.env, check=True)
            # The data rows right of the current cell's column, below the title row.
            lines = gray_lines(part, (GRID[0] + 100, GRID[1] + 24, GRID[2] - 120, GRID[3] - 44))
            bands = row_bands(lines)
            # The vertical cell lines run through every row in one grey: not text.
            width = len(lines[0])
            cell_lines = set()
            for x in range(width):
                column = sorted(line[x] for line in lines)
                if column[len(column) // 10] + 8 >= column[len(column) * 9 // 10]:
                    cell_lines.add(x)
            text_columns = [x for x in range(width) if x not in cell_lines]
            weak = []
            shades = set()
            for top, bottom, bg in bands:
                ink = [abs(line[x] - bg) for line in lines[top:bottom] for x in text_columns if abs(line[x] - bg) > 12]
                shades.add('dark' if bg < 128 else 'light')
                # Every row shows names here: a row without text that stands out is one unreadable.
                if len(ink) < 20 or max(ink) < 120:
                    weak.append((top, bg, max(ink, default=0)))
            check('dark theme: rows on a dark and on a light background', shades == {'dark', 'light'},
                  'found %s in %d bands' % (sorted(shades), len(bands)))
            check('dark theme: the text of every row stands out from its background (grey contrast >= 120)',
                  not weak and len(bands) >= 10, 'weak rows (top, background, contrast): %s' % weak)
            # And read back: the light rows' lines turned dark on light, so that OCR reads one polarity.
            pgm = os.path.join(out, 'dark', 'rows.pgm')
            with open(pgm, 'wb') as f:
                f.write(b'P5 %d %d 255\n' % (len(lines[0]), len(lines)))
                for line in lines:
                    median = sorted(line)[len(line) // 2]
                    f.write(bytes(255 - v for v in line) if median < 128 else bytes(line))
            png_rows = os.path.join(out, 'dark', 'rows.png')
            subprocess.run(['convert', pgm, '-resize', '300%', png_rows], check=True)
            text = subprocess.run(['tesseract', png_rows, '-', '-l', 'deu', '--psm', '6'], capture_output=True,
                                  text=True, timeout=120).stdout
            names = [p['LastName'] for p in people[:10]]
            missing = [n for n in names if re.search(re.escape(n), text, re.I) is None]
            check('dark theme: the last names of rows 1 to 10, on both row colours, are read back',
                  len(missing) <= 1, 'missing %s; read:\n%s' % (missing, text))
            s.close('Form2')
            s.gone('Form2')
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, 'build'))
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix='kwt-grid-drive-'))
    os.makedirs(out, exist_ok=True)
    fixtures = os.environ.get('KWT_FIXTURES', os.path.join(REPO, '..', 'shared', 'fixtures', 'real'))
    work = tempfile.mkdtemp(prefix='kwt-grid-tables-')
    copy_family(os.path.join(fixtures, 'paradoxdriver', 'db'), 'CUSTOMER', work)
    copy_family(os.path.join(fixtures, 'lazarus-paradox', 'BdeTest'), 'Test', work)
    reader = build_pxlib_reader(out)

    sessions = os.environ.get('KWT_DRIVE_SESSIONS', 'customer,test,dark').split(',')
    if 'customer' in sessions:
        customer_session(build, work, reader, out)
    if 'test' in sessions:
        test_db_session(build, work, reader, out)
    if 'dark' in sessions:
        dark_session(build, work, out)

    shutil.rmtree(work)
    print('screenshots in', out)
    print('%d of %d checks held' % (sum(results), len(results)))
    return 0 if all(results) else 1


if __name__ == '__main__':
    sys.exit(main())
