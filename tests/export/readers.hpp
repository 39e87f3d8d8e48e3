// Independent readers of the export's outputs, as Python scripts for /usr/bin/python3. Each
// reads the file named by argv[1] into rows of {column: text} and checks the expectations in
// argv[2], a JSON object {"rows": count, "cells": [[row, column, text], ...]}; it prints every
// mismatch and exits 1 when there is one.
#pragma once

namespace exptest {

inline constexpr const char* kCheckTail = R"(
import json
want = json.loads(sys.argv[2])
bad = []
if 'rows' in want and len(rows) != want['rows']:
    bad.append('rows: %d, want %d' % (len(rows), want['rows']))
for r, col, text in want.get('cells', []):
    if r >= len(rows):
        bad.append('no row %d' % r)
        continue
    got = rows[r].get(col, '<no column>')
    if got != text:
        bad.append('row %d %s: %r, want %r' % (r, col, got, text))
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
)";

// Python's csv module; argv[3] is the separator, argv[4] "bom" when a byte-order mark must lead.
inline constexpr const char* kCsvModule = R"(
import sys, csv, io
data = open(sys.argv[1], 'rb').read()
if (sys.argv[4] == 'bom') != data.startswith(b'\xef\xbb\xbf'):
    print('byte-order mark wrong'); sys.exit(1)
text = data.decode('utf-8-sig')
rows = list(csv.DictReader(io.StringIO(text, newline=''), delimiter=sys.argv[3]))
)";

// pandas; numbers that pandas widened to floats are shown as integers again.
inline constexpr const char* kPandas = R"(
import sys, pandas as pd, math
df = pd.read_csv(sys.argv[1], sep=sys.argv[3], encoding='utf-8-sig', dtype={'survey_id': str, 'version': str})
def show(v):
    if isinstance(v, float):
        if math.isnan(v): return ''
        if v.is_integer(): return str(int(v))
    return str(v)
rows = [{c: show(v) for c, v in r.items()} for r in df.to_dict('records')]
)";

// openpyxl, sheet argv[3]; dates become 'YYYY-MM-DD HH:MM:SS.mmm', and the frozen pane and the
// width of column A are shown as the cells '#freeze' and '#width' of row 0.
inline constexpr const char* kOpenpyxl = R"(
import sys, openpyxl, datetime
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb[sys.argv[3]]
it = ws.iter_rows(values_only=True)
head = next(it)
def show(v):
    if v is None: return ''
    if isinstance(v, datetime.datetime): return v.strftime('%Y-%m-%d %H:%M:%S.%f')[:-3]
    if isinstance(v, float) and v.is_integer(): return str(int(v))
    return str(v)
rows = [{h: show(v) for h, v in zip(head, r)} for r in it]
if rows:
    rows[0]['#freeze'] = str(ws.freeze_panes)
    rows[0]['#width'] = str(round(ws.column_dimensions['A'].width))
    rows[0]['#sheets'] = ','.join(wb.sheetnames)
)";

}  // namespace exptest

namespace exptest {

// PSPP reads the .sav (argv[1]) and writes its values, its value labels and its dictionary as
// CSV into the folder argv[3]; a data row holds each column's value, and its label under
// "column@". Row 0 also carries "#label:X", "#measure:X", "#missing:X" and "#values:X"
// (value=label pairs joined by ';') for every variable X.
inline constexpr const char* kPspp = R"(
import sys, csv, subprocess, os
out = sys.argv[3]
syntax = os.path.join(out, 'read.sps')
def q(p): return "'" + p.replace("'", "''") + "'"
with open(syntax, 'w', encoding='utf-8') as f:
    f.write('GET FILE=%s.\n' % q(sys.argv[1]))
    f.write('SAVE TRANSLATE /OUTFILE=%s /TYPE=CSV /FIELDNAMES /REPLACE.\n' % q(os.path.join(out, 'values.csv')))
    f.write('SAVE TRANSLATE /OUTFILE=%s /TYPE=CSV /FIELDNAMES /CELLS=LABELS /REPLACE.\n' % q(os.path.join(out, 'labels.csv')))
    f.write('DISPLAY DICTIONARY.\n')
p = subprocess.run(['pspp', syntax, '-o', os.path.join(out, 'dict.csv')], capture_output=True, text=True)
if p.returncode != 0 or 'warning' in p.stdout + p.stderr:
    print('pspp:', p.stdout, p.stderr); sys.exit(1)
def table(name):
    return list(csv.DictReader(open(os.path.join(out, name), encoding='utf-8', newline='')))
def clean(v): return '' if v.strip() == '' else v
rows = [{k: clean(v) for k, v in r.items()} for r in table('values.csv')]
for r, l in zip(rows, table('labels.csv')):
    for k, v in l.items(): r[k + '@'] = clean(v)
lines = open(os.path.join(out, 'dict.csv'), encoding='utf-8').read().split('\n')
section, head, labels, current = None, None, {}, None
meta = {}
for row in csv.reader(lines):
    if not row: section = None; continue
    if row[0].startswith('Table: '): section = row[0][7:]; head = None; continue
    if head is None: head = row; continue
    if section == 'Variables':
        d = dict(zip(head, row))
        labels[d['Label'] or d['Name']] = d['Name']
        meta['#label:' + d['Name']] = d['Label']
        meta['#measure:' + d['Name']] = d['Measurement Level']
        meta['#missing:' + d['Name']] = d['Missing Values']
    elif section == 'Value Labels' and len(row) >= 3:
        if row[0]: current = labels.get(row[0], row[0])
        key = '#values:' + current
        meta[key] = (meta[key] + ';' if key in meta else '') + row[1].replace('[a]', '') + '=' + row[2]
if rows: rows[0].update(meta)
)";

// pandas reads a Stata .dta with its value labels applied.
inline constexpr const char* kStata = R"(
import sys, pandas as pd, math
df = pd.read_stata(sys.argv[1], convert_categoricals=True)
def show(v):
    if v is None: return ''
    if isinstance(v, float):
        if math.isnan(v): return ''
        if v.is_integer(): return str(int(v))
    if isinstance(v, pd.Timestamp):
        return '' if pd.isna(v) else v.strftime('%Y-%m-%d %H:%M:%S.%f')[:-3]
    return str(v)
rows = [{c: show(v) for c, v in r.items()} for r in df.to_dict('records')]
if rows:
    for name, label in pd.io.stata.StataReader(sys.argv[1]).variable_labels().items():
        rows[0]['#label:' + name] = label
)";

}  // namespace exptest
