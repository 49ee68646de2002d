// The fixed texts. They are ISO-8859-1 bytes written as escapes, so that this file stays
// plain UTF-8 and the bytes stay exact.
#include "messages/message_text.h"

// Supplies the texts looked up by position, so their order has to follow MessageId; swapping two
// lines swaps two messages. write_line adds no space before a detail on the same line, which is
// why texts such as "Kirjoitetaan " end in one. A \x escape takes in every hexadecimal digit after
// it, so a digit or a letter a to f right behind one needs the literal split in two. The report
// converts the letters on output: \xe4 becomes 0x84 in code page 850.
const std::array<const char*, kMessageTextCount> messageText = {
    "Laskujen k\xe4sittely p\xe4\xe4ttyi. Paina ENTER",
    "Parametritiedoston nimi on liian pitk\xe4.",
    "Tiedoston avaus ep\xe4onnistui",
    "Tiedoston sulkeminen ep\xe4onnistui",
    "Testitiedoston avaus ep\xe4onnistui",
    "Kansion luonti ep\xe4onnistui",
    "Parametri on virheellinen tai puuttuu: ",
    "Parametreja on liian monta: ",
    "Samaa kansiota ei saa k\xe4ytt\xe4\xe4 kahdessa parametrissa: ",
    "Kansion nimi on jo k\xe4yt\xf6ss\xe4 tiedostolla.",
    "L\xe4hdetiedosto on virheellinen positiossa ",
    "Tiedostolle ei l\xf6ytynyt yksil\xf6llist\xe4 nime\xe4.",
    "Tiedoston luku ep\xe4onnistui.",
    "Tiedostoon kirjoitus ep\xe4onnistui.",
    "K\xe4sitell\xe4\xe4n ",
    "Arkistoidaan ",
    "Kirjoitetaan ",
    "Tiedostossa ei ollut Finvoice-laskuja, Finvoiceack-palautteita",
    "tai FinvoiceReceiverInfo-vastaanottoilmoituksia.",
    "Tiedosto muuttui k\xe4sittelyn aikana.",
    "Tiedoston poisto ep\xe4onnistui",
    "Tuntematon parametri ohitettiin: ",
    "Tiedostoa kirjoitetaan viel\xe4; se k\xe4sitell\xe4\xe4n seuraavassa ajossa.",
    "Toinen ajo k\xe4sittelee samaa kansiota; odotetaan sen p\xe4\xe4ttymist\xe4.",
    "Aineistosta jo kirjoitetut tiedostot poistettiin.",
    "Tiedoston nime\xe4 ei voi k\xe4sitell\xe4.",
    "Ajo keskeytettiin.",
    "Keskeytynytt\xe4 toimitusta ei voi vied\xe4 loppuun; sen kirjanpito j\xe4tettiin tarkistettavaksi: ",
};
