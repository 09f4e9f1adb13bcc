#pragma once
// A VNC client just far enough to log in: RFB 3.8 with VNC authentication, for tests that
// check which password a desktop accepts.
#include <QByteArray>
#include <QString>
#include <QTcpSocket>

#include <openssl/evp.h>

// VNC authentication: DES over the challenge with the password's bytes bit-reversed as the
// key. Triple DES with three equal keys is single DES.
inline QByteArray vnc_response(const QByteArray& challenge, const QString& password) {
    unsigned char key[24] = {};
    const QByteArray pw = password.toLatin1().left(8);
    for (int i = 0; i < 8; ++i) {
        unsigned char b = i < pw.size() ? static_cast<unsigned char>(pw[i]) : 0, r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1 << bit))
                r |= static_cast<unsigned char>(0x80 >> bit);
        key[i] = key[i + 8] = key[i + 16] = r;
    }
    QByteArray out(32, '\0');
    int len = 0, fin = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(challenge.constData()), int(challenge.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    return out.left(len + fin);
}

inline QByteArray read_exactly(QTcpSocket& s, qint64 n) {
    QByteArray data;
    while (data.size() < n && (s.bytesAvailable() > 0 || s.waitForReadyRead(10000)))
        data += s.read(n - data.size());
    return data;
}

// True when the desktop at port accepts password through RFB 3.8 VNC authentication.
inline bool vnc_login(const QString& host, int port, const QString& password) {
    QTcpSocket s;
    s.connectToHost(host, quint16(port));
    if (!s.waitForConnected(10000) || read_exactly(s, 12) != "RFB 003.008\n")
        return false;
    s.write("RFB 003.008\n");
    const QByteArray count = read_exactly(s, 1);
    if (count.size() != 1 || !read_exactly(s, quint8(count[0])).contains('\x02'))
        return false;
    s.write("\x02", 1);
    s.write(vnc_response(read_exactly(s, 16), password));
    return read_exactly(s, 4) == QByteArray(4, '\0');
}
