/*
 * Turns the outcome of a page load into one German sentence for the user, which an installed
 * translation may replace. The failure kind picks the sentence in one switch, and some kinds are
 * split further by another field of the result, such as the certificate problem or the picture's
 * own failure. Names, status or detail are filled in last. Nothing is kept between calls, and an
 * outcome without a sentence gives an empty string.
 */
#include "LoadFailureText.h"

#include <QCoreApplication>

namespace {

// The view's texts keep the translation context they have always had.
QString text(const char* source)
{
    // When no translation is found, translate() returns the source text, so the German sentence
    // appears. The lookup runs before arg() fills anything in, so a translation has to keep the
    // markers %1 and %2.
    return QCoreApplication::translate("WebBrowser", source);
}

} // namespace

// Every text the view gives the user about a load, in one place.
QString loadFailureText(const PageResult& result)
{
    const QString& server = result.server;
    const QString& proxy = result.proxy;
    // With no default label, a compiler that warns about unhandled enumerators points here when a
    // failure kind is added. Without a case of its own, such a kind would end in the empty text at
    // the bottom.
    switch (result.failure) {
    case PageResult::Failure::None:
    // This kind has no sentence here, so an empty text does not prove that the load succeeded; a
    // caller has to look at result.failure for that.
    case PageResult::Failure::NotAvailableOffline:
        break;
    case PageResult::Failure::NoHttp:
        // An empty detail would leave a colon with nothing after it, so that case has its own
        // wording.
        return result.detail.isEmpty() ? text("Die Anwendung ist nicht vollständig installiert.")
                                       : text("Die Anwendung ist nicht vollständig installiert: %1").arg(result.detail);
    case PageResult::Failure::Unreachable:
        return text("Der Server %1 ist nicht erreichbar.").arg(server);
    case PageResult::Failure::NotAnswering:
        return text("Der Server %1 antwortet nicht.").arg(server);
    case PageResult::Failure::ServerError:
        // The arg() calls fill the markers in order: server intranet with status 503 gives "Der
        // Server intranet meldet den Fehler 503."
        return text("Der Server %1 meldet den Fehler %2.").arg(server).arg(result.status);
    case PageResult::Failure::TooManyRedirects:
        return text("Der Server %1 leitet zu oft um.").arg(server);
    case PageResult::Failure::InsecureRedirect:
        return text("Der Server %1 leitet auf eine unsichere Adresse um.").arg(server);
    case PageResult::Failure::UnloadableRedirect:
        return text("Der Server %1 leitet auf eine Adresse um, die hier nicht geladen werden kann.").arg(server);
    case PageResult::Failure::SecureConnection:
        switch (result.tlsProblem) {
        case HttpAnswer::TlsProblem::Expired:
            return text("Das Zertifikat des Servers %1 ist abgelaufen.").arg(server);
        case HttpAnswer::TlsProblem::Untrusted:
            return text("Dem Zertifikat des Servers %1 wird nicht vertraut.").arg(server);
        case HttpAnswer::TlsProblem::WrongName:
            return text("Das Zertifikat gilt nicht für den Server %1.").arg(server);
        // These two leave only the inner switch, so a connection that failed for none of the three
        // causes above still gets the general sentence below it.
        case HttpAnswer::TlsProblem::None:
        case HttpAnswer::TlsProblem::Other:
            break;
        }
        return text("Die sichere Verbindung zum Server %1 kam nicht zustande.").arg(server);
    case PageResult::Failure::TooLarge:
        return text("Die Seite ist zu groß.");
    case PageResult::Failure::InvalidAnswer:
        return text("Der Server %1 hat eine ungültige Antwort gesendet.").arg(server);
    case PageResult::Failure::UnknownEncoding:
        return text("Die Seite ist so gepackt, dass sie hier nicht gelesen werden kann.");
    case PageResult::Failure::Interrupted:
        return text("Der Server %1 hat die Antwort nicht zu Ende gesendet.").arg(server);
    case PageResult::Failure::NoContent:
        return text("Der Server %1 hat keinen Inhalt gesendet.").arg(server);
    case PageResult::Failure::PartialContent:
        return text("Der Server %1 hat nur einen Teil gesendet.").arg(server);
    case PageResult::Failure::Unshowable:
        return text("Dieser Inhalt kann hier nicht dargestellt werden.");
    case PageResult::Failure::Picture:
        switch (result.picture.failure) {
        // Unlike the certificate cases there is no general sentence to fall back on: this value
        // leaves both switches and gives an empty text.
        case PictureDecoder::Failure::None:
            break;
        case PictureDecoder::Failure::Unsupported:
            return text("Das Bildformat wird nicht unterstützt.");
        case PictureDecoder::Failure::TooCostly:
            return text("Das Bild ist zu aufwendig.");
        case PictureDecoder::Failure::TooLarge:
            return text("Das Bild ist zu groß.");
        case PictureDecoder::Failure::Incomplete:
            return text("Das Bild ist nicht vollständig.");
        case PictureDecoder::Failure::Damaged:
            return text("Das Bild ist beschädigt.");
        }
        break;
    case PageResult::Failure::NameNotFound:
        return text("Der Server %1 wurde nicht gefunden.").arg(server);
    case PageResult::Failure::NameNotAnswering:
        return text("Die Adresse des Servers %1 konnte nicht ermittelt werden.").arg(server);
    case PageResult::Failure::ProxyNameUnknown:
        return text("Der Proxy %1 wurde nicht gefunden.").arg(proxy);
    case PageResult::Failure::ProxyUnreachable:
        return text("Der Proxy %1 ist nicht erreichbar.").arg(proxy);
    case PageResult::Failure::ProxyNotAnswering:
        return text("Der Proxy %1 antwortet nicht.").arg(proxy);
    case PageResult::Failure::ProxyLoginWanted:
        return text("Der Proxy %1 verlangt eine Anmeldung.").arg(proxy);
    case PageResult::Failure::ProxyLoginRefused:
        return text("Der Proxy %1 hat die Anmeldung abgelehnt.").arg(proxy);
    case PageResult::Failure::ProxyRefused:
        // A SOCKS proxy refuses without an HTTP status.
        if (result.status == 0)
            return text("Der Proxy %1 lehnt die Verbindung ab.").arg(proxy);
        // Any other status is shown as a number, so 403 from the proxy ends the sentence with "den
        // Fehler 403."
        return text("Der Proxy %1 meldet den Fehler %2.").arg(proxy).arg(result.status);
    case PageResult::Failure::ProxySettingsNotAnswering:
        return text("Die Proxy-Einstellungen des Systems konnten nicht gelesen werden.");
    }
    return {};
}
