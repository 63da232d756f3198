#pragma once

#include <QString>

// Where the central PostgreSQL database is: a URL
// postgresql://user[:password]@host[:port]/dbname[?host=/socket/dir&...]
// or libpq's "key=value ..." form (host=/socket/dir dbname=... user=...).
// Without a password libpq takes it from PGPASSWORD or ~/.pgpass.
struct CentralUrl
{
    QString host; // a folder (starting with '/') is a Unix socket's folder
    int port = -1;
    QString user;
    QString password;
    QString database;
    QString error; // empty when the text was understood

    bool valid() const { return error.isEmpty(); }
    // The URL to show: never the password.
    QString shown() const;
};

CentralUrl parse_central_url(const QString &text);
