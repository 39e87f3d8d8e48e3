/* What SQLite alone adds to a program's peak memory for the station's write: a program of libc
 * only loads the library as the station does, copies the schema and the one survey of a zr7.db
 * the station wrote into a new file in one transaction, lets the library go, and prints its
 * peak (VmHWM) before and after, in kB.
 *
 *   bench_sqlite_floor STATION_ZR7_DB NEW_FILE      (prints "BEFORE AFTER") */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct sqlite3 sqlite3;
typedef int (*Callback)(void*, int, char**, char**);

static long PeakKb(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
  if (f) fclose(f);
  return kb;
}

static int (*open_v2)(const char*, sqlite3**, int, const char*);
static int (*exec)(sqlite3*, const char*, Callback, void*, char**);
static int (*close_v2)(sqlite3*);

/* Each CREATE statement of the station's file, run in the new one. */
static int Create(void* db, int n, char** v, char** names) {
  (void)n;
  (void)names;
  return v[0] ? exec((sqlite3*)db, v[0], NULL, NULL, NULL) : 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_sqlite_floor STATION_ZR7_DB NEW_FILE\n");
    return 2;
  }
  long before = PeakKb();
  void* h = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!h) return 1;
  open_v2 = (int (*)(const char*, sqlite3**, int, const char*))dlsym(h, "sqlite3_open_v2");
  exec = (int (*)(sqlite3*, const char*, Callback, void*, char**))dlsym(h, "sqlite3_exec");
  close_v2 = (int (*)(sqlite3*))dlsym(h, "sqlite3_close_v2");
  if (!open_v2 || !exec || !close_v2) return 1;
  sqlite3* db = NULL;
  if (open_v2(argv[2], &db, 6 /* READWRITE | CREATE */, NULL) != 0) return 1;
  if (strchr(argv[1], '\'')) return 2; /* the name goes into the statement below */
  char attach[4200];
  snprintf(attach, sizeof attach, "ATTACH '%s' AS s", argv[1]);
  int rc = exec(db,
                "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; "
                "PRAGMA cache_size = -64",
                NULL, NULL, NULL);
  if (rc == 0) rc = exec(db, attach, NULL, NULL, NULL);
  if (rc == 0) rc = exec(db, "BEGIN IMMEDIATE", NULL, NULL, NULL);
  if (rc == 0)
    rc = exec(db,
              "SELECT sql FROM s.sqlite_master WHERE sql IS NOT NULL ORDER BY "
              "type = 'view', type = 'index', rowid",
              Create, db, NULL);
  if (rc == 0)
    rc = exec(db,
              "INSERT INTO main.surveys SELECT * FROM s.surveys; "
              "INSERT INTO main.item_sets SELECT * FROM s.item_sets; "
              "INSERT INTO main.answers SELECT * FROM s.answers; COMMIT",
              NULL, NULL, NULL);
  close_v2(db);
  dlclose(h);
  if (rc != 0) return 1;
  printf("%ld %ld\n", before, PeakKb());
  return 0;
}
