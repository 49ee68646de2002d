// The catalogue of the program's fixed Finnish texts, as ISO-8859-1 bytes.
#pragma once

#include <array>

// The 19 texts of the catalogue, and after them the texts of what the program reports
// beyond those: a source that changed while it was processed, a file that could not be
// deleted, a parameter line of an unknown key, a source still being written, a source
// folder that another run is working on, the files of a failed source deleted again, a
// name that cannot be handled safely, a run stopped by a signal, an interrupted delivery
// that cannot be finished safely, the two lines around a run in the log's history, a file
// of the tool's own form that the run does not trust, and a file that reached the archive in
// place of the one split.
inline constexpr int kMessageTextCount = 32;

// Indexes into messageText, in the catalogue's order.
enum MessageId : int {
    ClosingLine = 0,           // "Laskujen käsittely päättyi. Paina ENTER"
    ParameterFileNameTooLong,  // "Parametritiedoston nimi on liian pitkä."
    FileOpenFailed,            // "Tiedoston avaus epäonnistui"
    FileCloseFailed,           // "Tiedoston sulkeminen epäonnistui"
    ProbeOpenFailed,           // "Testitiedoston avaus epäonnistui"
    FolderCreateFailed,        // "Kansion luonti epäonnistui"
    ParameterInvalid,          // "Parametri on virheellinen tai puuttuu: " + key
    ParameterRepeated,         // "Parametreja on liian monta: " + key
    FolderUsedTwice,           // "Samaa kansiota ei saa käyttää kahdessa parametrissa: " + key
    FolderNameTakenByFile,     // "Kansion nimi on jo käytössä tiedostolla."
    SourceInvalidAt,           // "Lähdetiedosto on virheellinen positiossa " + position
    NoUniqueName,              // "Tiedostolle ei löytynyt yksilöllistä nimeä."
    FileReadFailed,            // "Tiedoston luku epäonnistui."
    FileWriteFailed,           // "Tiedostoon kirjoitus epäonnistui."
    Processing,                // "Käsitellään " + source path
    Archiving,                 // "Arkistoidaan " + archive path
    Writing,                   // "Kirjoitetaan " + output path
    NoMessagesFirstLine,       // "Tiedostossa ei ollut Finvoice-laskuja, Finvoiceack-palautteita"
    NoMessagesSecondLine,      // "tai FinvoiceReceiverInfo-vastaanottoilmoituksia."
    SourceChanged,             // "Tiedosto muuttui käsittelyn aikana."
    FileDeleteFailed,          // "Tiedoston poisto epäonnistui"
    UnknownParameter,          // "Tuntematon parametri ohitettiin: " + key as written
    SourceBeingWritten,        // "Tiedostoa kirjoitetaan vielä; se käsitellään seuraavassa ajossa."
    SourceFolderBusy,          // "Toinen ajo käsittelee samaa kansiota; odotetaan sen päättymistä."
    DeliveredFilesRemoved,     // "Aineistosta jo kirjoitetut tiedostot poistettiin."
    NameCannotBeHandled,       // "Tiedoston nimeä ei voi käsitellä."
    RunInterrupted,            // "Ajo keskeytettiin."
    JournalKept,               // "Keskeytynyttä toimitusta ei voi viedä loppuun; sen toimitusloki jätettiin tarkistettavaksi: " + path
    RunStarted,                // "Ajo alkoi " + "DD.MM.YYYY klo HH.MM.SS" (the history only)
    RunEnded,                  // "Ajo päättyi, paluukoodi " + exit code (the history only)
    UntrustedOwnFile,          // "Ajon tiedostoa ei käytetä, koska sitä voi muuttaa toinen käyttäjä: " + path
    UnsplitArchived,           // "Arkistoon siirtyi tiedosto, jota ei käsitelty: " + archive path
};

extern const std::array<const char*, kMessageTextCount> messageText;
