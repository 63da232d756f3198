#pragma once

#include <QString>
#include <QVector>

class QSqlDatabase;

// One setting of a libpq connection string. secret: its value is never shown
// (libpq marks password and sslpassword so).
struct ConnectionSetting
{
    QString key;
    QString value;
    bool secret = false;
};

// Where the central PostgreSQL database is: a libpq connection string, as a
// URI postgresql://user:password@host:port/dbname?sslmode=require&... or as
// key=value pairs (host=/socket/dir dbname=line password='two words'); any
// setting libpq knows. Without a password libpq takes it from PGPASSWORD,
// PGPASSFILE or ~/.pgpass.
struct CentralUrl
{
    QString host; // a folder (starting with '/') is a Unix socket's folder
    int port = -1;
    QString user;
    QString password;
    QString database;
    QVector<ConnectionSetting> options; // every other setting: sslmode, connect_timeout, ...
    QString error;                      // empty when the text was understood; never holds the password

    bool valid() const { return error.isEmpty(); }
    bool holds_password() const;
    // The string to show, in libpq's key=value form: a password is masked.
    QString shown() const;
    // Points a QPSQL connection at the database (see driver_options()).
    void configure(QSqlDatabase &db) const;
    // What goes to the driver besides host, port, user, password and
    // database: the tool's defaults, then the string's own settings (libpq
    // takes the last of a setting given twice).
    QString driver_options() const;
};

CentralUrl parse_central_url(const QString &text);

// True when the text holds a password, or might (a text that cannot be read).
bool central_db_holds_password(const QString &text);

// libpq's reading of a connection string into its settings, or why it
// cannot be read (error; it may quote parts of the text). Without libpq (the
// Windows program) a plain reader of the URI and key=value forms stands in.
struct ConnectionSettings
{
    QVector<ConnectionSetting> settings;
    QString error;
};
ConnectionSettings read_connection_string(const QString &text);
