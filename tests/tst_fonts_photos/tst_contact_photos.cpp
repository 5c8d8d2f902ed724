/*
 * Follows a photo address from contacts and accounts to painted pixels. ContactPhotos turns people
 * into a map from address to URL, SenderPhotoCache fetches through a scripted transport, and
 * MailSenderImages joins the two behind a process-wide pointer that the avatars paint from.
 * Painting a sender avatar is what asks for its photo, so a test fills the map and scripts the
 * replies first, then paints, moves the manual clock and waits for the loaded signal. Other tests
 * check the map alone, the size suffix of a photo URL and what happens when a photo is refused.
 */
#include "content/contact_photos.h"
#include "content/sender_photo_cache.h"
#include "shell/mail_sender_images.h"
#include "widgets/account_avatar.h"
#include "widgets/sender_avatar.h"
#include "widgets/sender_images.h"

#include "platform/workers.h"

#include "manual_clock.h"
#include "picture_bombs.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include <QBuffer>
#include <QPainter>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

QCoro::Task<QList<QHostAddress>> photoResolve(QString host)
{
    if (host.endsWith(QLatin1String("local.test")))
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("142.250.1.1"))};
}

// The photo stays optional because a contact without a photo (nullopt) and one with an empty photo
// text are separate cases, and the tests cover both.
MailContact contact(const QString& email, std::optional<QString> photo)
{
    MailContact c;
    c.name = QStringLiteral("Someone");
    c.email = email;
    c.photoUrl = std::move(photo);
    return c;
}

MailAccount account(const QString& email, std::optional<QString> picture)
{
    MailAccount a;
    a.id = email;
    a.email = email;
    a.name = QStringLiteral("Me");
    a.initials = QStringLiteral("M");
    a.accent = 0xff4a90e2;
    a.pictureUrl = std::move(picture);
    return a;
}

// Encodes a square of one flat colour, so a test can recognise the picture by its centre pixel
// after scaling and round cropping. The buffer writes straight into bytes.
QByteArray png(const QColor& colour, int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Grabbing the widget paints it at once, without a window. For a sender avatar this is also what
// starts the download, so calling it has an effect beyond reading a colour. The centre is taken
// from the size of the grabbed image, not of the widget, so it holds at any device pixel ratio.
QColor centreOf(QWidget& widget)
{
    const QImage shot = widget.grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

}  // namespace

class ContactPhotosTest : public QObject
{
    Q_OBJECT

    struct Rig
    {
        // Order matters in this struct: the transport keeps the clock's address, the cache takes
        // transport, clock and workers, and images takes cache and map. Members are destroyed in
        // reverse, so each one outlives its users.
        ManualClock clock;
        std::shared_ptr<ScriptedHttpTransport> http = std::make_shared<ScriptedHttpTransport>(&clock);
        Workers workers{true};
        ContactPhotos map;
        SenderPhotoCache cache{http, clock, workers, isPublicAddress, photoResolve};
        MailSenderImages images{cache, map};

        // The avatars find their images through this global pointer, so a Rig must exist before
        // one is painted. The destructor body clears the pointer before the members go, so nothing
        // painted later reaches a dead object.
        Rig() { setSenderImages(&images); }
        ~Rig() { setSenderImages(nullptr); }
    };

private slots:
    void contactsAdded()
    {
        // Five contacts leave one entry. The address is trimmed and lower-cased, so the first two
        // share a key and the earlier photo wins; a missing photo, an empty photo and a blank
        // address add nothing.
        ContactPhotos photos;
        QSignalSpy changed(&photos, &ContactPhotos::changed);
        photos.addContacts({contact(QStringLiteral(" Ann@Example.com "), QStringLiteral("https://p.example/ann1")),
                            contact(QStringLiteral("ann@example.com"), QStringLiteral("https://p.example/ann2")),
                            contact(QStringLiteral("bob@example.com"), std::nullopt),
                            contact(QStringLiteral("cy@example.com"), QString()),
                            contact(QStringLiteral("  "), QStringLiteral("https://p.example/blank"))});
        // The signal comes once per batch, not once per contact.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(photos.value(), ContactPhotos::Map({{QStringLiteral("ann@example.com"), QStringLiteral("https://p.example/ann1")}}));

        // Nothing new: no notification; a known photo is never replaced by a contact's.
        photos.addContacts({contact(QStringLiteral("ANN@example.com"), QStringLiteral("https://p.example/other")),
                            contact(QStringLiteral("bob@example.com"), std::nullopt)});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(photos.value().value(QStringLiteral("ann@example.com")), QStringLiteral("https://p.example/ann1"));
    }

    void accountsReplaceContacts()
    {
        // An account's picture has priority over a contact's in both orders: it replaces one that
        // is already there, and a contact added later leaves it alone. The two spellings of the
        // address meet in one lower-case key.
        ContactPhotos photos;
        QSignalSpy changed(&photos, &ContactPhotos::changed);
        photos.addContacts({contact(QStringLiteral("me@example.com"), QStringLiteral("https://p.example/contact"))});
        photos.addAccounts({account(QStringLiteral("Me@Example.com"), QStringLiteral("https://p.example/account")),
                            account(QStringLiteral("two@example.com"), std::nullopt)});
        // One change for the contact and one for the accounts; the account without a picture adds
        // neither an entry nor a signal.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(photos.value().value(QStringLiteral("me@example.com")), QStringLiteral("https://p.example/account"));

        // The same pictures again: no notification. A contact never overrides an account.
        photos.addAccounts({account(QStringLiteral("me@example.com"), QStringLiteral("https://p.example/account"))});
        photos.addContacts({contact(QStringLiteral("me@example.com"), QStringLiteral("https://p.example/contact2"))});
        QCOMPARE(changed.count(), 2);
        QCOMPARE(photos.value().value(QStringLiteral("me@example.com")), QStringLiteral("https://p.example/account"));
    }

    void photoAtSize_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("sized");
        QTest::newRow("cropped suffix") << "https://lh3.example/a=s96-c" << "https://lh3.example/a=s120-c";
        QTest::newRow("plain suffix") << "https://lh3.example/a=s64" << "https://lh3.example/a=s120-c";
        QTest::newRow("no suffix") << "https://lh3.example/a" << "https://lh3.example/a=s120-c";
        // Only a suffix at the very end counts as a size. Here "=s96-c" is followed by "/b", so it
        // stays as part of the path and a new suffix is appended.
        QTest::newRow("suffix inside") << "https://lh3.example/a=s96-c/b" << "https://lh3.example/a=s96-c/b=s120-c";
    }
    void photoAtSize()
    {
        QFETCH(QString, url);
        QFETCH(QString, sized);
        QCOMPARE(googlePhotoAtSize(url, 120), sized);
    }

    void senderAvatarShowsPhotoFetchedOnce()
    {
        // The avatar is 46 wide and the expected URL asks for 138, three times the side. The map
        // holds the "=s96-c" form, so the scripted reply is found only if the size was rewritten
        // on the way.
        Rig rig;
        const QString sized = QStringLiteral("https://lh3.googleusercontent.com/a/ann=s138-c");
        ScriptedReply reply;
        reply.body = png(Qt::red, 138);
        // The delay runs on the manual clock: the reply is held until the test advances it, which
        // leaves time to check the initial.
        reply.delay = 1s;
        rig.http->on("GET", sized, reply, true);
        rig.map.addContacts({contact(QStringLiteral("ann@example.com"),
                                     QStringLiteral("https://lh3.googleusercontent.com/a/ann=s96-c"))});

        QSignalSpy loaded(&rig.cache, &SenderPhotoCache::loaded);
        SenderAvatar avatar(QStringLiteral("Ann"), QStringLiteral(" Ann@Example.com"), true, 46);
        avatar.resize(46, 46);
        QVERIFY(centreOf(avatar) != QColor(Qt::red));  // the initial while it loads
        QCOMPARE(avatar.content(), SenderAvatar::Content::initial);
        rig.clock.advance(1s);
        QTRY_COMPARE(loaded.count(), 1);
        // The second argument of loaded tells success from failure; the signal is sent in both
        // cases.
        QCOMPARE(loaded.at(0).at(1).toBool(), true);
        QCOMPARE(avatar.content(), SenderAvatar::Content::photo);
        QTRY_COMPARE(avatar.objectName(), QStringLiteral("sender-photo"));  // repainted on the next turn
        QCOMPARE(centreOf(avatar), QColor(Qt::red));

        // More avatars of the same sender: no second download.
        SenderAvatar again(QStringLiteral("Ann"), QStringLiteral("ann@example.com"), false, 46);
        // This avatar spells the address without the space and capitals of the first, yet must
        // find the same photo. It shows red on its first paint because the picture is already
        // held.
        again.resize(46, 46);
        QCOMPARE(centreOf(again), QColor(Qt::red));
        QCOMPARE(rig.http->requests.size(), 1);
        QCOMPARE(rig.http->requests.at(0).url.toString(), sized);
    }

    // A page of photos that arrive together is drawn round over a few turns,
    // not all in one frame; the rest show their initials meanwhile.
    void manyPhotosAtOnceSpreadOverTurns()
    {
        Rig rig;
        constexpr int count = 30;
        QList<MailContact> contacts;
        for (int i = 0; i < count; ++i) {
            const QString base = QStringLiteral("https://lh3.googleusercontent.com/a/many%1").arg(i);
            ScriptedReply reply;
            reply.body = png(Qt::red, 138);
            rig.http->on("GET", base + QStringLiteral("=s138-c"), reply, true);
            contacts.append(contact(QStringLiteral("many%1@example.com").arg(i), base + QStringLiteral("=s96-c")));
        }
        rig.map.addContacts(contacts);
        QSignalSpy loaded(&rig.cache, &SenderPhotoCache::loaded);
        // Paints all the avatars side by side into one image, as one frame would, and counts those
        // already drawn as photos by their centre pixel. Avatar 2, for example, spans x from 92 to
        // 138 and is sampled at x 115.
        const auto paintAll = [&] {
            int photos = 0;
            QImage page(46 * count, 46, QImage::Format_ARGB32_Premultiplied);
            page.fill(Qt::white);
            QPainter p(&page);
            for (int i = 0; i < count; ++i) {
                SenderAvatar::paint(p, QRectF(46 * i, 0, 46, 46), QStringLiteral("Someone"),
                                    QStringLiteral("many%1@example.com").arg(i), false);
            }
            p.end();
            for (int i = 0; i < count; ++i)
                photos += page.pixelColor(46 * i + 23, 23) == QColor(Qt::red) ? 1 : 0;
            return photos;
        };
        paintAll();  // asks for every photo
        QTRY_COMPARE(loaded.count(), count);
        // Lets events queued by the arrivals run before the spy below exists, so the spy counts
        // only later repaint requests.
        QCoreApplication::processEvents();

        QSignalSpy repaint(&senderImagesNotifier(), &SenderImagesNotifier::changed);
        const int first = paintAll();
        // Zero would mean that no photo is drawn in the first frame, and 30 that the work is not
        // spread at all.
        QVERIFY(first > 0 && first < count);
        // The avatars are asked to paint again, and the rest follow.
        QTRY_VERIFY(repaint.count() >= 1);
        int shown = first;
        // The bound makes the spreading finite: after the first frame, at most five more turns may
        // pass before all 30 show.
        for (int turn = 0; turn < 5 && shown < count; ++turn) {
            QCoreApplication::processEvents();
            shown = paintAll();
        }
        QCOMPARE(shown, count);
    }

    void accountAvatarShowsPicture()
    {
        // No contact is added here: the avatar takes the URL from the account itself. That URL has
        // no size, so "=s120-c" is appended, three times the side of 40. Unlike the sender avatar,
        // it gets its picture without being painted first.
        Rig rig;
        ScriptedReply reply;
        reply.body = png(Qt::blue, 120);
        reply.delay = 1s;
        rig.http->on("GET", QStringLiteral("https://lh3.googleusercontent.com/me=s120-c"), reply, true);
        const MailAccount me = account(QStringLiteral("me@example.com"), QStringLiteral("https://lh3.googleusercontent.com/me"));
        AccountAvatar avatar(me, 40, false);
        QVERIFY(!avatar.showsPhoto());
        rig.clock.advance(1s);
        QTRY_VERIFY(avatar.showsPhoto());
        QCOMPARE(centreOf(avatar), QColor(Qt::blue));
        QCOMPARE(rig.http->requests.size(), 1);
    }

    // The requests column says how many requests one attempt may send. It is 0 where the address
    // or the scheme rules the photo out before the transport is used, and 1 where the transport is
    // asked and no photo may come of it.
    void refusedPhotosShowInitials_data()
    {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        const QByteArray page("<html>no picture</html>");
        QTest::newRow("loopback name") << "https://photos.local.test/p" << 0 << page << QByteArray();
        QTest::newRow("private literal") << "https://192.168.1.5/p" << 0 << page << QByteArray();
        QTest::newRow("plain http") << "http://lh3.googleusercontent.com/p" << 0 << page << QByteArray();
        QTest::newRow("not a picture") << "https://lh3.googleusercontent.com/broken" << 1 << page << QByteArray();
        const QString bomb = QStringLiteral("https://lh3.googleusercontent.com/bomb");
        // Only the declared size is huge: decoded at four bytes a pixel, it would take
        // 40,000,000,000 bytes.
        QTest::newRow("photo declaring 100000 x 100000")
            << bomb << 1 << picture_bombs::pngDeclaring(100000, 100000) << QByteArray("image/png");
        QTest::newRow("drawing served as a photo")
            << bomb << 1 << picture_bombs::nestedUseSvg(24) << QByteArray("image/jpeg");
        QTest::newRow("drawing without a type") << bomb << 1 << picture_bombs::nestedUseSvg(24) << QByteArray();
    }
    void refusedPhotosShowInitials()
    {
        QFETCH(QString, photo);
        QFETCH(int, requests);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        Rig rig;
        ScriptedReply reply;
        reply.body = body;
        if (!type.isEmpty())
            reply.headers.append({QByteArray("Content-Type"), type});
        rig.http->on("GET", photo, reply, true);
        rig.map.addContacts({contact(QStringLiteral("eve@example.com"), photo)});
        QSignalSpy loaded(&rig.cache, &SenderPhotoCache::loaded);
        SenderAvatar avatar(QStringLiteral("Eve"), QStringLiteral("eve@example.com"), true, 46);
        avatar.resize(46, 46);
        avatar.grab();
        // A refusal is reported through loaded as well, even when no request was sent, so the test
        // can wait for it in every row.
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(loaded.at(0).at(1).toBool(), false);
        QCOMPARE(avatar.content(), SenderAvatar::Content::initial);
        QCOMPARE(rig.http->requests.size(), requests);

        // Painting again within the hour asks nothing; after it, once more.
        avatar.grab();
        // Gives a wrongly started second attempt the chance to finish, so that an unchanged count
        // means something.
        drainEvents();
        QCOMPARE(loaded.count(), 1);
        // Exactly 3600 seconds are enough for another attempt. Rows with one request then reach
        // two, and rows with none stay at zero because the retry is refused before the transport
        // again.
        rig.clock.advance(3600s);
        avatar.grab();
        QTRY_COMPARE(loaded.count(), 2);
        QCOMPARE(rig.http->requests.size(), 2 * requests);
    }
};

// The object has no parent, so it belongs to the caller.
QObject* newContactPhotosTests()
{
    return new ContactPhotosTest;
}

#include "tst_contact_photos.moc"
