#pragma once

#include <QString>
#include <QStringList>

// A test certificate authority and one server certificate signed by it, made with the openssl
// command line. Tests trust caFile and give certFile/keyFile to the server.
struct TestCertificates
{
    QString caFile;
    QString certFile;
    QString keyFile;
};

// Writes the files into folder. subjectAltNames in openssl's form, for example
// {"DNS:localhost", "IP:127.0.0.1"}. Returns false with *error set when openssl fails.
bool makeTestCertificates(const QString &folder, const QStringList &subjectAltNames, TestCertificates *out,
                          QString *error);
