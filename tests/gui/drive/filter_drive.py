#!/usr/bin/env python3
"""The inspector's filter command driven as a user does, under Xvfb and openbox.

    python3 tests/gui/drive/filter_drive.py [BUILD_DIR] [OUT_DIR]

BUILD_DIR holds bin/kwt and bin/kwt-cli (default: build); OUT_DIR receives the screenshots, one per step,
and the program's output (default: a new folder under /tmp). Copies of biolife.db and CUSTOMER.DB from
the real fixtures (KWT_FIXTURES, default ../shared/fixtures/real beside the repository) are inspected in a
scratch folder: "&Tabelle Testen", a filter typed into the filter box, "SetFilter"; the status bar must
show the record count (counted here from `kwt-cli dump` with the condition written in Python) and the
seconds, the grid only the matching rows; a rejected expression must give the German message naming its
position and leave the previous filter in force; an empty filter shows every record again; closing and
reopening keeps the filter text, the filter and the last time; a carried-over filter naming a field the
next table lacks fails the opening, and the corrected filter applies at the next showing. The tables'
files must be unchanged at the end. Exit status 0 when every check held.
"""
import csv
import datetime
import difflib
import hashlib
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
MEMO1 = (455, 56, 300, 42)       # the filter box
SET_FILTER = (95, 545)           # "SetFilter"
STATUS0 = (0, 569, 400, 19)      # record count
STATUS1 = (400, 569, 365, 19)    # seconds of the last filter command
GRID = (0, 174, 765, 354)
FIELDS = (2, 16, 245, 150)       # "Felder"

results = []


def check(what, ok, detail=''):
    results.append(ok)
    print('%s %s%s' % ('PASS' if ok else 'FAIL', what, (': ' + detail) if detail and not ok else ''))
    sys.stdout.flush()
    return ok


def dump(cli, table):
    out = subprocess.run([cli, 'dump', table], capture_output=True, text=True, check=True).stdout
    return list(csv.DictReader(io.StringIO(out)))


def digests(folder):
    return {n: hashlib.sha256(open(os.path.join(folder, n), 'rb').read()).hexdigest() for n in sorted(os.listdir(folder))}


class Inspector:
    def __init__(self, s):
        self.s = s

    def open(self, table):
        self.s.click_main('Tabelle Testen')
        self.s.answer_open_dialog(table)

    def set_filter(self, text):
        self.s.click('Form2', MEMO1[0] + MEMO1[2] // 2, MEMO1[1] + MEMO1[3] // 2)
        self.s.key('ctrl+a')
        if text:
            self.s.type(text)
        else:
            self.s.key('BackSpace')
        self.s.click('Form2', *SET_FILTER)
        time.sleep(0.5)

    def count(self, expected, tag):
        m, text = self.s.read_until('Form2', r'(\d+)\s*Datens.tze', STATUS0)
        shown = int(m.group(1)) if m else None
        return check('%s: status bar shows %d Datensätze' % (tag, expected), shown == expected,
                     'read %r' % text.strip())

    def seconds(self, tag):
        m, text = self.s.read_until('Form2', r'(-?\d+)([.,])(\d{3})\s*sec', STATUS1)
        check('%s: status bar shows the seconds with a point and three decimals' % tag,
              bool(m) and m.group(2) == '.', 'read %r' % text.strip())
        return m.group(0) if m else None

    def grid_shows(self, tag, present, absent):
        text = self.s.read('Form2', GRID)
        def shown(word):
            # OCR joins neighbouring cells now and then; only a letter beside the word makes it another.
            return re.search(r'(?<![A-Za-z])%s(?![A-Za-z])' % re.escape(word), text, re.I) is not None

        def nearly_shown(word):
            # A row counts as shown when OCR got its name right but for about one character in five.
            low, w = text.lower(), word.lower()
            return shown(word) or any(difflib.SequenceMatcher(None, low[i:i + len(w)], w).ratio() >= 0.8
                                      for i in range(max(1, len(low) - len(w) + 1)))
        missing = [p for p in present if not nearly_shown(p)]
        extra = [a for a in absent if shown(a)]
        check('%s: the grid shows the %d matching rows and no other' % (tag, len(present)), not missing and not extra,
              'missing %s, not matching but shown %s; read:\n%s' % (missing, extra, text))

    def message(self, tag, pattern):
        m, text = self.s.read_until('kwt', pattern, timeout=10)
        check('%s: message box says %r' % (tag, pattern), bool(m), 'read %r' % text.strip())
        self.s.key('Return')
        self.s.gone('kwt')


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, 'build'))
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix='kwt-filter-drive-'))
    fixtures = os.environ.get('KWT_FIXTURES', os.path.join(REPO, '..', 'shared', 'fixtures', 'real'))
    work = tempfile.mkdtemp(prefix='kwt-filter-tables-')
    for rel in ('rparadox/biolife.db', 'rparadox/biolife.mb'):
        shutil.copy(os.path.join(fixtures, rel), work)
    for name in os.listdir(os.path.join(fixtures, 'paradoxdriver', 'db')):
        if name.upper().startswith('CUSTOMER.'):
            shutil.copy(os.path.join(fixtures, 'paradoxdriver', 'db', name), work)
    biolife, customer = os.path.join(work, 'biolife.db'), os.path.join(work, 'CUSTOMER.DB')
    before = digests(work)

    # What the filters must let through, decided here from the dumped records.
    cli = os.path.join(build, 'bin', 'kwt-cli')
    fish, people = dump(cli, biolife), dump(cli, customer)
    # Rows are told apart by the common name and the last name: the first column holds the current cell,
    # whose highlighted text reads badly.
    species = [r['Common_Name'] for r in fish]
    long_fish = [r['Common_Name'] for r in fish if r['Length (cm)'] and float(r['Length (cm)']) > 100]
    sharks_cods = [r['Common_Name'] for r in fish if r['Category'] in ('Shark', 'Cod')]
    lastnames = [r['LastName'] for r in people]
    los_gatos = [r['LastName'] for r in people if r['City'] == 'Los Gatos']
    april = [r['LastName'] for r in people
             if r['DateEntered'] and datetime.date.fromisoformat(r['DateEntered']) >= datetime.date(1996, 4, 1)]
    print('expected: %d fish, %d longer than 100 cm, %d sharks and cods; %d customers, %d in Los Gatos, '
          '%d entered from April 1996' % (len(fish), len(long_fish), len(sharks_cods), len(people), len(los_gatos),
                                          len(april)))

    with xsession.Session(os.path.join(build, 'bin', 'kwt'), out, cwd=work) as s:
        ins = Inspector(s)
        ins.open(biolife)
        check('the inspector is shown', bool(s.window('Form2', 15)))
        ins.count(len(fish), 'biolife opened')
        s.screenshot('biolife-opened')

        ins.set_filter('[Length (cm)] > 100')
        ins.count(len(long_fish), 'Length > 100')
        ins.seconds('Length > 100')
        ins.grid_shows('Length > 100', long_fish, [x for x in species if x not in long_fish])
        s.screenshot('length-over-100')

        ins.set_filter("Category = 'Shark' OR Category = 'Cod'")
        ins.count(len(sharks_cods), 'Shark or Cod')
        ins.seconds('Shark or Cod')
        ins.grid_shows('Shark or Cod', sharks_cods, [x for x in species if x not in sharks_cods])
        s.screenshot('shark-or-cod')

        # Rejected: the expression ends where a condition must follow (character 23).
        ins.set_filter("Category = 'Shark' AND")
        s.screenshot('rejected')
        ins.message('rejected expression', r'Ung.ltiger\s+Filterausdruck:\s+an\s+Position\s+23\b')
        ins.count(len(sharks_cods), 'after the rejected expression')
        ins.grid_shows('after the rejected expression', sharks_cods, [x for x in species if x not in sharks_cods])

        ins.set_filter('')
        ins.count(len(fish), 'empty filter')
        ins.grid_shows('empty filter', species[:10], [])
        s.screenshot('empty-filter')

        ins.set_filter('[Length (cm)] > 100')
        ins.count(len(long_fish), 'Length > 100 again')
        last_time = ins.seconds('Length > 100 again')
        s.close('Form2')
        check('the inspector closes', s.gone('Form2'))

        ins.open(biolife)
        check('the inspector is shown again', bool(s.window('Form2', 15)))
        s.screenshot('biolife-reopened')
        ins.count(len(long_fish), 'reopened: the filter is on')
        ins.grid_shows('reopened', long_fish, [x for x in species if x not in long_fish])
        memo = s.read('Form2', MEMO1)
        check('reopened: the filter box keeps the expression', re.search(r'Length\s*\(cm\)\S*\s*>\s*100', memo) is not None,
              'read %r' % memo)
        check('reopened: the status bar keeps the last time', ins.seconds('reopened') == last_time)
        s.close('Form2')
        s.gone('Form2')

        # The filter carried over names a field that CUSTOMER.DB lacks.
        ins.open(customer)
        s.screenshot('customer-carried-filter')
        ins.message('customer with the carried-over filter', r"Position\s+1\b.*Length\s*\(cm\).*kein\s+solches\s+Feld")
        check('the inspector is shown all the same', bool(s.window('Form2', 15)))
        status = s.read('Form2', STATUS0)
        check('failed opening: no record count of the earlier table', re.search(r'\d', status) is None,
              'read %r' % status)
        fields = s.read('Form2', FIELDS)
        check('failed opening: no field list of the earlier table', 'Species' not in fields and 'CustNo' not in fields,
              'read %r' % fields)
        ins.grid_shows('failed opening', [], lastnames)
        s.screenshot('customer-not-opened')
        ins.set_filter("City = 'Los Gatos'")
        ins.message('filter on the closed table', r'Table[1l]:\s*Operation\s+bei\s+geschlossener\s+Datenmenge')
        s.close('Form2')
        s.gone('Form2')

        ins.open(customer)
        check('the inspector is shown for CUSTOMER.DB', bool(s.window('Form2', 15)))
        ins.count(len(los_gatos), 'Los Gatos')
        ins.grid_shows('Los Gatos', los_gatos, [x for x in lastnames if x not in los_gatos])
        s.screenshot('customer-los-gatos')

        ins.set_filter("DateEntered >= '01.04.1996'")
        ins.count(len(april), 'entered from April 1996')
        ins.seconds('entered from April 1996')
        ins.grid_shows('entered from April 1996', april, [x for x in lastnames if x not in april])
        s.screenshot('customer-april')

        ins.set_filter('')
        ins.count(len(people), 'customers, empty filter')
        s.close('Form2')
        s.gone('Form2')
        s.close(xsession.MAIN_CAPTION)
        try:
            code = s.app.wait(10)
        except subprocess.TimeoutExpired:
            code = None
        check('closing the main window ends the program normally', code == 0, 'exit status %r' % code)

    check('no file of the tables changed', digests(work) == before)
    shutil.rmtree(work)
    print('screenshots in', out)
    print('%d of %d checks held' % (sum(results), len(results)))
    return 0 if all(results) else 1


if __name__ == '__main__':
    sys.exit(main())
