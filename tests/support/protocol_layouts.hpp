// zr7.db as stations of an earlier layout left it, for the tests of the readers and the
// migration. Version 5 from a file of version 4: an integer key, one UUID, answers keyed by it
// in microseconds.
#pragma once

namespace test {

inline constexpr const char* kToVersion5 = R"sql(
CREATE TABLE surveys_v5 (
  survey_key INTEGER PRIMARY KEY, survey_id TEXT NOT NULL UNIQUE, started_utc TEXT NOT NULL,
  ended_utc TEXT NOT NULL, utc_offset_min INTEGER NOT NULL, duration_ms INTEGER NOT NULL,
  host TEXT NOT NULL, operator TEXT NOT NULL, version TEXT NOT NULL, output_dir TEXT NOT NULL,
  surname TEXT NOT NULL, first_name TEXT NOT NULL, patronymic TEXT NOT NULL,
  workplace TEXT NOT NULL, sex TEXT NOT NULL, birth_year INTEGER NOT NULL, e INTEGER NOT NULL,
  n INTEGER NOT NULL, l INTEGER NOT NULL,
  shown INTEGER NOT NULL DEFAULT 0 CHECK (shown IN (0, 1)),
  printed INTEGER NOT NULL DEFAULT 0 CHECK (printed IN (0, 1)),
  register_record INTEGER, register_status TEXT NOT NULL, sent_utc TEXT, item_set TEXT,
  item_set_sha256 TEXT, send_refused TEXT, station TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'complete' CHECK (status IN ('complete', 'abandoned')),
  abandoned_item INTEGER CHECK (abandoned_item BETWEEN 1 AND 57));
CREATE TABLE answers_v5 (
  survey_key INTEGER NOT NULL REFERENCES surveys_v5(survey_key),
  item INTEGER NOT NULL CHECK (item BETWEEN 1 AND 57),
  answer INTEGER NOT NULL CHECK (answer IN (0, 1)), us INTEGER NOT NULL,
  moves INTEGER NOT NULL, PRIMARY KEY (survey_key, item)) WITHOUT ROWID;
INSERT INTO surveys_v5 SELECT rowid, survey_id, started_utc, ended_utc, utc_offset_min,
  duration_ms, host, operator, version, output_dir, surname, first_name, patronymic, workplace,
  sex, birth_year, e, n, l, shown, printed, register_record, register_status, sent_utc,
  item_set, item_set_sha256, send_refused, station, status, abandoned_item FROM surveys;
-- Times of that version are whole microseconds, not only milliseconds.
INSERT INTO answers_v5 SELECT s.survey_key, a.item, a.answer,
  a.ms * 1000 + (s.survey_key * 7 + a.item * 13) % 1000, a.moves
  FROM answers a JOIN surveys_v5 s USING (survey_id);
DROP TABLE answers;
DROP TABLE surveys;
ALTER TABLE surveys_v5 RENAME TO surveys;
ALTER TABLE answers_v5 RENAME TO answers;
CREATE INDEX surveys_unsent ON surveys(started_utc) WHERE sent_utc IS NULL;
CREATE VIEW answer_times AS
  SELECT s.survey_id, a.item, a.answer, a.us, (a.us + 500) / 1000 AS ms, a.moves
  FROM answers a JOIN surveys s ON s.survey_key = a.survey_key;
PRAGMA user_version = 5;
)sql";

}  // namespace test
