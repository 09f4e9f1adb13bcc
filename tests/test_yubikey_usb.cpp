// The USB backend on this machine's bus, which has no key: no serial, and both
// challenge-responses fail with a key error (a USB error being one kind of it).
#include "client/key/yubikey.h"

#include <QTest>

using namespace orben;

class TestYubikeyUsb : public QObject {
    Q_OBJECT
private slots:
    void withoutAKey() {
        const YubikeyInterface key(make_usb_key_backend());
        if (key.find_serial() != 0)
            QSKIP("a real key is plugged in");
        QVERIFY_THROWS_EXCEPTION(YubikeyError, key.chalRespYubico(QByteArray(6, 'c')));
        QVERIFY_THROWS_EXCEPTION(YubikeyError, key.chalRespHMAC(QByteArray(32, 'c')));
    }
};

QTEST_GUILESS_MAIN(TestYubikeyUsb)
#include "test_yubikey_usb.moc"
