// The history database: a row for every attempt of every port, several
// processes writing at once, the queries and their bad input.

#include "cli/command_line.h"
#include "engine/log_format.h"
#include "engine/run_events.h"
#include "records/history_format.h"
#include "records/run_recorder.h"
#include "sim_harness.h"
#include "station_writers.h"
#include "tool_run.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

const QStringList quick = {"--app-baud", "115200"};

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void every_attempt_and_every_skipped_port_is_a_row()
    {
        SimModule once(quick + QStringList{"--reply-after-block", "2:43", "--faulty-transfers", "1"});
        SimModule unused(quick);
        QVERIFY(once.start() && unused.start());
        QTemporaryDir dir;
        const QString never = write_file(dir, "not-a-tty", {}); // fails at once, every time
        const QString db = dir.filePath("h.sqlite"), image = write_image(dir, 1000);
        Run run = run_tool({"--retries", "1", "--station", "s3", "--history-db", db, "--file", image, "--port",
                            once.link(), "--port", never, "--port", unused.link()});
        QCOMPARE(run.exit_code, 1);
        run = run_tool({"--history", "--json", "--history-db", db});
        QCOMPARE(run.exit_code, 0);
        QStringList seen; // oldest first
        for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            QCOMPARE(object.keys().size(), history_columns().size());
            QCOMPARE(object.value("station").toString(), QStringLiteral("s3"));
            QCOMPARE(object.value("image_size").toInt(), 1000);
            seen.prepend(object.value("port").toString() + ' ' + object.value("result").toString() + ' '
                         + QString::number(object.value("attempt").toInt()));
        }
        QCOMPARE(seen, QStringList({once.link() + " failed 1", once.link() + " ok 2", never + " failed 1",
                                    never + " failed 2", unused.link() + " skipped 0"}));

        // A file that is no database: the update goes on, one message, exit 3.
        const QString bad = write_file(dir, "bad.sqlite", QByteArray(4096, 'x'));
        run = run_tool({"--history-db", bad, "--file", image, "--port", unused.link()});
        QCOMPARE(run.exit_code, int(exit_records));
        QCOMPARE(run.err.count("cannot write the history database"), 1);
        QFile written(image);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(unused.outData().left(1000), written.readAll());
    }

    void four_processes_write_at_once()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("shared.sqlite");
        QStringList jobs;
        for (int i = 0; i < 4; ++i)
            jobs << QStringLiteral("%1|w%2|250|").arg(db).arg(i);
        const QByteArray failures = stations_write_at_once(jobs);
        QVERIFY2(failures.isEmpty(), failures.constData());
        const QVector<HistoryRow> rows = stored_rows(db);
        QSet<QString> distinct;
        for (const HistoryRow &row : rows)
            distinct.insert(row.station + QLatin1Char('/') + QString::number(row.attempt));
        QCOMPARE(rows.size(), 4 * 250);
        QCOMPARE(distinct.size(), 4 * 250);
    }

    void filters_and_formats()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("q.sqlite");
        QVector<HistoryRow> rows = {
            row("s1", 1, "ttyUSB0", "aa11", "failed", "2026-03-01T07:00:00.000Z"),
            row("s1", 2, "ttyUSB0", "aa11", "ok", "2026-03-01T07:01:00.000Z"),
            row("s1", 1, "ttyUSB1", "aa11", "ok", "2026-03-02T09:00:00.000Z"),
            row("s2", 0, "ttyUSB0", "bb22", "skipped", "2026-03-03T09:00:00.000Z"),
        };
        rows[2].module_id = QStringLiteral("MAC 01:02");
        HistoryStore store(db);
        for (HistoryRow &each : rows)
            QVERIFY2(store.append(each), qPrintable(store.error()));

        const struct
        {
            QStringList options;
            QVector<qint64> ids; // newest first
        } cases[] = {
            {{}, {4, 3, 2, 1}},
            {{"--since", "2026-03-02T00:00Z"}, {4, 3}},
            {{"--sha256", "AA"}, {3, 2, 1}},
            {{"--port", "ttyUSB0"}, {4, 2, 1}},
            {{"--result", "ok"}, {3, 2}},
            {{"--module-id", "MAC 01:02"}, {3}},
            {{"--limit", "2", "--sha256", "aa1"}, {3, 2}},
        };
        for (const auto &test : cases) {
            const CommandLine line = parse_command_line(QStringList{"t", "--history"} + test.options);
            QCOMPARE(line.mode, CommandLine::Mode::history);
            QVector<qint64> ids;
            for (const HistoryRow &each : stored_rows(db, line.filter))
                ids << each.id;
            QVERIFY2(ids == test.ids, qPrintable(test.options.join(' ')));
        }

        QVector<HistoryStats> stats;
        QVERIFY(store.stats({}, stats) && store.stats({}, stats)); // asked twice: still each once
        QCOMPARE(stats.size(), 3);
        QVERIFY(store.rows({}, rows) && store.rows({}, rows));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(stats[2].attempts, 0);
        const QString stats_csv = format_stats(stats, HistoryFormat::csv);
        QVERIFY2(stats_csv.split("\r\n")[1].endsWith(",2,1,1,0.0000,1.0000,3.0"), // s1 ttyUSB0: failed, ok
                 qPrintable(stats_csv));

        const QVector<HistoryRow> all = stored_rows(db);
        const QStringList csv = format_rows(all, HistoryFormat::csv).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(csv.size(), 5);
        QCOMPARE(csv[0], history_columns().join(QLatin1Char(',')));
        QVERIFY(csv[1].contains(",\"/images/a, \"\"b\"\".bin\","));
        const QStringList table = format_rows(all, HistoryFormat::table).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(table.size(), 5);
        const int station_column = table[0].indexOf("station");
        for (const QString &line : table)
            QCOMPARE(line.mid(station_column, 1), QStringLiteral("s"));
    }

    // A module is one unit however often it was flashed; one left as
    // already_done is neither a unit nor a failure.
    void stats_count_each_module_once()
    {
        const char *const given[][3] = {
            // module_id, attempt, result; oldest first
            {"M1", "1", "failed"}, {"M1", "1", "ok"},     // flashed again in a later run
            {"M2", "1", "ok"},     {"M2", "1", "skipped"}, // then left as already_done
            {"M3", "1", "ok"},     {"M3", "1", "failed"},  // ends failed
            {"", "1", "failed"},   {"", "2", "ok"},        // no identity: a port's run
        };
        QTemporaryDir dir;
        HistoryStore store(dir.filePath("s.sqlite"));
        for (int i = 0; i < 8; ++i) {
            HistoryRow each = row("s", QByteArray(given[i][1]).toInt(), "p", "ab", given[i][2],
                                  QStringLiteral("2026-03-01T07:%1:00.000Z").arg(10 + i));
            each.module_id = given[i][0];
            each.reason = each.result == "skipped" ? "already_done" : each.result;
            QVERIFY2(store.append(each), qPrintable(store.error()));
        }
        QVector<HistoryStats> stats;
        QVERIFY(store.stats({}, stats));
        QCOMPARE(stats.size(), 1);
        QCOMPARE(QVector<qint64>({stats[0].attempts, stats[0].units, stats[0].units_ok, stats[0].first_pass_ok}),
                 QVector<qint64>({7, 4, 3, 2})); // ok at last: M1, M2, the port; ok at first: M2, M3
    }

    // What a module sent reaches people escaped and programs exact; no CSV
    // cell can start a formula.
    void module_text_cannot_steer_a_terminal_or_a_spreadsheet()
    {
        const char *const cases[][3] = {
            // module_id, as shown to people, its CSV cell
            {"MAC 01:02", "MAC 01:02", ",MAC 01:02,"},
            {"ID\x1b[2J\r\x07", "ID\\x1b[2J\\r\\x07", ",\"ID\x1b[2J\r\x07\","},
            {"ID\u202e\u0085", "ID\\u202e\\x85", ",ID\u202e\u0085,"},
            {"=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")", ",\"'=HYPERLINK(\"\"x\"\")\","},
            {"-2", "-2", ",\"'-2\","},
            {"@SUM(A1)", "@SUM(A1)", ",\"'@SUM(A1)\","},
            {"\tX", "\\tX", ",\"'\tX\","},
            {"\rX", "\\rX", ",\"'\rX\","},
        };
        for (const auto &test : cases) {
            HistoryRow one = row("s", 1);
            one.module_id = QString::fromUtf8(test[0]);
            const QString table = format_rows({one}, HistoryFormat::table);
            QVERIFY2(table.contains(QString::fromUtf8(test[1])) && table.count('\n') == 2, test[1]);
            QCOMPARE(format_log_line(QDateTime(), one.module_id), QStringLiteral(" :") + test[1] + '\n');
            QVERIFY2(format_rows({one}, HistoryFormat::csv).contains(QString::fromUtf8(test[2])), test[2]);
            const QString json = format_rows({one}, HistoryFormat::json);
            QCOMPARE(QJsonDocument::fromJson(json.toUtf8()).object().value("module_id").toString(), one.module_id);
        }
    }

    // Refused before any port is touched: bad query input and an image other than the one expected.
    void bad_input_is_a_usage_error()
    {
        const QStringList bad = {
            "--history --since yesterday",
            "--history --since 2026-02-30",
            "--history --since 2026-03-01T25:00",
            "--history --sha256 xyz",
            "--history --sha256 " + QString(65, 'a'),
            "--history --result success",
            "--history --limit 0",
            "--history --json --csv",
            "--csv",
            "--file x --port y --expect-sha256 abc",
        };
        for (const QString &options : bad) {
            const CommandLine line = parse_command_line(QStringList{"t"} + options.split(' '));
            QVERIFY2(line.mode == CommandLine::Mode::usage_error, qPrintable(options));
        }
        Run run = run_tool({"--history", "--sha256", "g"});
        QCOMPARE(run.exit_code, int(exit_usage));
        QVERIFY(run.err.contains("Try 'tessik-update-tool --help'"));

        SimModule sim(quick);
        QVERIFY(sim.start());
        QTemporaryDir dir;
        run = run_tool({"--file", write_image(dir, 300), "--port", sim.link(), "--expect-sha256", QString(64, '0')});
        QCOMPARE(run.exit_code, int(exit_usage));
        QVERIFY(run.err.contains("no port was touched") && sim.received().isEmpty());
    }

    // Killed during the transfer: the file is sound, and the attempt's row,
    // written at its start, reads interrupted from then on.
    void a_killed_run_leaves_an_interrupted_row()
    {
        SimModule sim(quick + QStringList{"--pace"});
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const QString db = dir.filePath("h.sqlite");
        QProcess tool;
        tool.setProcessEnvironment(tool_environment());
        tool.start(TESSIK_TOOL_PATH,
                   {"--file", write_image(dir, 200000), "--port", sim.link(), "--history-db", db});
        QVERIFY(sim.waitForEvent("first_block", 30000));
        QTRY_COMPARE_WITH_TIMEOUT(stored_rows(db).value(0).result, QString(started_result), 10000);
        tool.kill();
        QVERIFY(tool.waitForFinished(5000));
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw");
            raw.setDatabaseName(db);
            QSqlQuery check(raw);
            QVERIFY(raw.open() && check.exec("PRAGMA integrity_check") && check.next());
            QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
        }
        QSqlDatabase::removeDatabase("raw");
        const Run run = run_tool({"--history", "--json", "--result", "interrupted", "--history-db", db});
        QCOMPARE(run.out.count('\n'), 1);
        const QJsonObject row = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(row.value("reason").toString() + ' ' + row.value("port").toString(),
                 "process_gone " + sim.link());
        HistoryFilter pending;
        pending.pending = true;
        QCOMPARE(stored_rows(db, pending).size(), 1); // for a central database, as it reads now
    }

    // The window reads the image again at every port: a row names what its attempt read.
    void a_row_names_the_image_its_attempt_read()
    {
        RunContext context;
        context.image_path = "/images/chosen.bin";
        context.image_size = 100;
        context.image_sha256 = QString(64, 'a');
        RunRecorder recorder(nullptr, context);
        RunEvents run;
        recorder.watch(&run);
        emit run.attempt_started("ttyA", 1);
        QCOMPARE(recorder.row_of("ttyA", 1, PortResult::failure, FailReason::reset_timeout, 1).image_sha256, QString(64, 'a'));
        emit run.image_taken("ttyA", "/images/chosen.bin", 120, QString(64, 'b'));
        const HistoryRow row = recorder.row_of("ttyA", 1, PortResult::success, FailReason::ok, 2);
        QCOMPARE(row.image_sha256, QString(64, 'b'));
        QCOMPARE(row.image_size, qint64(120));
        emit run.attempt_started("ttyA", 2); // a new attempt reads the image anew
        QCOMPARE(recorder.row_of("ttyA", 2, PortResult::failure, FailReason::reset_timeout, 1).image_sha256, QString(64, 'a'));
    }

    void an_unusable_database_is_reported_once()
    {
        QTemporaryDir dir;
        HistoryWriter writer(write_file(dir, "file", {}) + "/history.sqlite"); // its folder is a file
        QSignalSpy failed(&writer, &HistoryWriter::failed);
        for (int i = 0; i < 3; ++i)
            writer.record(HistoryRow());
        writer.finish();
        QVERIFY(writer.has_failed());
        QCOMPARE(writer.written(), 0);
        QCOMPARE(failed.size(), 1);
    }

    void central_urls_and_the_settings_file()
    {
        const char *const cases[][2] = {
            // The text, and its host, port, user, database and password; "": refused.
            {"postgresql://flasher:pw@db.lan:5433/prod", "db.lan 5433 flasher prod pw"},
            {"postgres://flasher@/prod?host=/run/postgresql", "/run/postgresql -1 flasher prod "},
            {"postgresql://fl%40sher:p%2Fw@db.lan/prod", "db.lan -1 fl@sher prod p/w"},
            {"host=/tmp/pg dbname=line user=tessik password=pw", "/tmp/pg -1 tessik line pw"},
            {"postgresql://f:pw@x@db.lan/prod?sslmode=require", "db.lan -1 f prod pw@x"},
            {"postgresql://f:pw%40x@db.lan/prod", "db.lan -1 f prod pw@x"},
            {"host=db port=5433 dbname=a password='pw \\'x\\' @y' sslmode=verify-full",
             "db 5433  a pw 'x' @y"},
            {"postgresql://flasher:pw@db.lan", ""},
            {"postgresql://flasher@db.lan/prod?colour=red", ""},
            {"mysql://flasher@db.lan/prod", ""},
            {"host=/tmp/pg port=x dbname=line", ""},
            {"host=db dbname=a password=pw horse", ""},
            {"host=db dbname=a password=pw x=y", ""},
            {"postgresql://f:pw/x@db.lan/prod", ""},
            {"postgresql://f:pw%zz@db.lan/prod", ""},
            {"host=db dbname=a sslrootcert=/pw;x", ""},
        };
        for (const auto &test : cases) {
            const CentralUrl url = parse_central_url(test[0]);
            const QStringList parts = {url.host, QString::number(url.port), url.user, url.database,
                                       url.password};
            QVERIFY2((url.valid() ? parts.join(' ') : QString()) == test[1], test[0]);
            // No part of a password in what is shown or said.
            QVERIFY2(!(url.shown() + url.error).contains(QRegularExpression("pw|horse|p/w|x=y")),
                     qPrintable(url.shown() + url.error));
        }
        const CentralUrl tls =
            parse_central_url("postgresql://f:pw@db.lan:5433/prod?sslmode=require&options=-c%20a%3D1");
        QCOMPARE(tls.shown(),
                 "host=db.lan port=5433 dbname=prod user=f password=*** options='-c a=1' sslmode=require");
        QCOMPARE(tls.driver_options(), "connect_timeout=5 options='-c a=1' sslmode='require'");

        // The command line wins over the settings file.
        QTemporaryDir dir;
        const QString path = write_file(dir, "settings.ini",
                                        "station=station3\noperator=line-b\ncentral_db=postgresql://f@db/prod\n"
                                        "trusted_key=/etc/release.pub\nmanifest=/srv/manifest.json\n");
        RecordSettings settings =
            parse_command_line({"t", "--station", "bench", "--manifest", "/mnt/manifest.json"}).records;
        QVERIFY(apply_settings_file(settings, path).warnings.isEmpty());
        QCOMPARE(QStringList({settings.station, settings.operator_name, settings.central_db, settings.trusted_key,
                              settings.manifest}),
                 QStringList({"bench", "line-b", "postgresql://f@db/prod", "/etc/release.pub", "/mnt/manifest.json"}));

        // Values as written; unknown keys named once each, with the file.
        const QString literal =
            write_file(dir, "literal.ini",
                       "# line 3\n; bay 2\n[General]\nstation = Line 3, bay 2\r\n"
                       "operator=\"O'Brien\"; nights\nhistory_db=C:\\tessik\\new\\h.sqlite\n"
                       "colour=red\nverify=yes\nlow_latency=off\n[window]\nstation=other\n");
        settings = RecordSettings();
        const SettingsFileReport read = apply_settings_file(settings, literal);
        QCOMPARE(QStringList({settings.station, settings.operator_name, settings.db_path}),
                 QStringList({"Line 3, bay 2", "\"O'Brien\"; nights", "C:\\tessik\\new\\h.sqlite"}));
        QVERIFY(settings.verify && !settings.low_latency && read.error.isEmpty());
        QCOMPARE(read.warnings.size(), 2);
        QVERIFY(read.warnings[0].contains(literal + " line 7") && read.warnings[0].contains("colour"));
        QVERIFY(read.warnings[1].contains("[window]"));

        // A password that group or others may read: refused, nothing used, exit 2.
        const QString secret =
            write_file(dir, "secret.ini", "station=s\ncentral_db=host=db dbname=a password=sec_ret\n");
        QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        settings = RecordSettings();
        QVERIFY(apply_settings_file(settings, secret).error.contains("chmod 600"));
        QVERIFY(settings.station.isEmpty() && settings.central_db.isEmpty());
        const QString placed = dir.filePath("tessik-update-tool/settings.ini");
        QVERIFY(QDir(dir.path()).mkpath("tessik-update-tool") && QFile::rename(secret, placed));
        QProcessEnvironment env = tool_environment();
        env.insert("XDG_CONFIG_HOME", dir.path());
        const Run refused = run_tool({"--history", "--history-db", dir.filePath("none.sqlite")}, 30000, env);
        QCOMPARE(refused.exit_code, int(exit_usage));
        QVERIFY2(refused.err.contains("holds a password") && !refused.err.contains("sec_ret"),
                 qPrintable(refused.err));
        QVERIFY(QFile::setPermissions(placed, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(apply_settings_file(settings, placed).error, QString());
        QCOMPARE(settings.central_db, QString("host=db dbname=a password=sec_ret"));

        // A password on the command line: a warning; masked in every message and event.
        const Run run = run_tool({"--json", "--history-db", dir.filePath("h.sqlite"), "--central-db",
                                  "host=/nonexistent dbname=a password='sec_ret horse_2'", "--file",
                                  write_image(dir, 10), "--port", write_file(dir, "not-a-tty", {})});
        QCOMPARE(run.of("central_error").size(), 1);
        QVERIFY(run.of("central_error")[0].value("text").toString().contains("password=***"));
        QVERIFY(run.err.contains("process list")
                && !(run.out + run.err).contains(QRegularExpression("sec_ret|horse_2")));
    }

    // The new application's "OK" and version after the transfer, as events.
    void the_new_application_is_checked_data()
    {
        QTest::addColumn<QStringList>("module");
        QTest::addColumn<QStringList>("checks");
        QTest::addColumn<QString>("end"); // reason verified version_reply
        const QStringList app = {"--after-update", "app", "--version-command", "AT+VER?\\r"};
        const QStringList version = {"--verify", "--version-command", "AT+VER?\\r", "--expect-version"};
        QTest::newRow("right version") << app << version + QStringList{"2.4.1"} << "ok version 2.4.1";
        QTest::newRow("wrong version") << app << version + QStringList{"2.4.2"} << "wrong_version  2.4.1";
        QTest::newRow("booted") << app << QStringList{"--verify"} << "ok boot ";
        QTest::newRow("stays dead") << QStringList{"--after-update", "dead"}
                                    << QStringList{"--verify", "--verify-timeout", "3"} << "not_booted  ";
    }
    void the_new_application_is_checked()
    {
        QFETCH(QStringList, module);
        QFETCH(QStringList, checks);
        QFETCH(QString, end);
        SimModule sim(quick + module);
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const QString image = write_file(dir, "v.bin", QByteArray(300, 'x') + "TESSIK-VERSION:2.4.1\r\n");
        const Run run = run_tool(checks + QStringList{"--json", "--no-history", "--file", image, "--port", sim.link()});
        QCOMPARE(run.exit_code, end.startsWith("ok ") ? 0 : 1);
        QCOMPARE(run.of("port_end").size(), 1);
        const QJsonObject port_end = run.of("port_end").first();
        QCOMPARE(QStringList({port_end.value("reason").toString(), port_end.value("verified").toString(),
                              port_end.value("version_reply").toString()}).join(' '), end);
        QCOMPARE(run.err.contains("对应设备升级失败"), !end.startsWith("ok "));
    }

    // The identity goes into the events, the log file and the row; a
    // module whose identity has this image already is left alone.
    void identity_is_recorded_and_done_modules_are_skipped()
    {
        SimModule first(quick + QStringList{"--id-command", "AT+ID?\\r"});
        SimModule again(quick + QStringList{"--id-command", "AT+ID?\\r"});
        QVERIFY(first.start() && again.start());
        QTemporaryDir dir;
        const QString db = dir.filePath("h.sqlite"), log = dir.filePath("run.log");
        const QStringList common = {"--json", "--history-db", db, "--id-command", "AT+ID?\\r", "--file",
                                    write_image(dir, 500)};
        Run run = run_tool(common + QStringList{"--log", log, "--port", first.link()});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.of("module_id").value(0).value("module_id").toString(), QStringLiteral("TESSIK-SIM-0001"));
        QCOMPARE(run.of("port_end").value(0).value("module_id").toString(), QStringLiteral("TESSIK-SIM-0001"));
        QFile log_file(log);
        QVERIFY(log_file.open(QIODevice::ReadOnly) && log_file.readAll().contains("TESSIK-SIM-0001"));

        run = run_tool(common + QStringList{"--skip-done", "--port", again.link()});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.of("port_end").value(0).value("reason").toString(), QStringLiteral("already_done"));
        QVERIFY(again.received().contains("AT+ID?") && !again.received().contains("AT+Reboot"));

        const QVector<HistoryRow> rows = stored_rows(db);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(QStringList({rows[1].module_id, rows[1].result, rows[1].crc_mode, QString::number(rows[1].rate),
                              rows[1].verified}),
                 QStringList({"TESSIK-SIM-0001", "ok", "crc", "115200", "transfer"}));
        QCOMPARE(QStringList({rows[0].module_id, rows[0].result, rows[0].reason}),
                 QStringList({"TESSIK-SIM-0001", "skipped", "already_done"}));
    }

    // A module that does not know the identity command gives no identity:
    // its port fails before the reboot, even with a row of an "ERROR" module done.
    void a_reply_that_names_no_module_fails_the_port()
    {
        SimModule sim(quick + QStringList{"--id-command", "AT+ID?\\r", "--id-reply", "\\r\\nERROR\\r\\n"});
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const QString db = dir.filePath("h.sqlite"), image = write_image(dir, 500);
        HistoryRow done = row("s", 1, "p", QCryptographicHash::hash(file_bytes(image), QCryptographicHash::Sha256).toHex());
        done.module_id = QStringLiteral("ERROR");
        QVERIFY(HistoryStore(db).append(done));
        const Run run = run_tool({"--json", "--history-db", db, "--id-command", "AT+ID?\\r", "--skip-done", "--file",
                                  image, "--port", sim.link()});
        QCOMPARE(run.exit_code, 1);
        const QJsonObject end = run.of("port_end").value(0);
        QCOMPARE(end.value("reason").toString() + '|' + end.value("module_id").toString(), QStringLiteral("no_identity|"));
        QVERIFY(run.of("module_id").isEmpty() && run.err.contains("no identity: it replied ERROR"));
        const QByteArray received = sim.received();
        QVERIFY2(received.endsWith("AT+ID?\r") && !received.contains("AT+Reboot") && !received.contains("AT#UpdateFW"),
                 received.toHex().constData());
        QVERIFY(sim.outData().isEmpty());
        const QVector<HistoryRow> rows = stored_rows(db);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].result + ' ' + rows[0].reason + ' ' + rows[0].module_id, QStringLiteral("failed no_identity "));
    }
};

int main(int argc, char **argv)
{
    return test_or_station<TestHistory>(argc, argv);
}

#include "test_history.moc"
