#!/usr/bin/env python3
"""Writes a benchmark material file: many Finvoice-family messages one after another.

The messages look like what an operator delivers to a receiving office: Finvoice 3.0
invoices of about 8 KB in ISO-8859-15 with CR LF line ends, each led by its own XML
declaration and stylesheet instruction, seller names with Nordic letters, several invoice
rows. Options mix in Finvoiceack feedback and FinvoiceReceiverInfo receiver notifications
(about 1 in 20 each) and frame every message in a SOAP envelope that has no declaration
of its own, write every message into a file of its own, grow one invoice to a given
size with invoice rows, make every invoice a tiny one of about 300 bytes, or make every
message a Finvoiceack. Most invoices carry a seller and date of their own; some repeat an earlier
pair, so their output names collide and get numbered, as in real material.

On success it prints one line of key=value counts that bench/run.sh checks the split
against: messages, invoices, acks, receiverinfos, bytes (the file's size) and
outputbytes (the bytes the split is expected to write in total: every message from its
declaration through its end tag, the encoding label shortened by one byte, plus CR LF).
"""

import argparse
import os
import random
import re
import sys

SELLER_FIRST = [
    "L\u00e4hett\u00e4j\u00e4", "Myyj\u00e4", "P\u00f6yt\u00e4tehdas", "J\u00e4rvenp\u00e4\u00e4n",
    "K\u00e4rkk\u00e4inen", "\u00d6ljyhuolto", "S\u00e4hk\u00f6", "\u00c5landin", "Ys\u00e4v\u00e4",
    "Pohjolan", "H\u00e4meen", "P\u00e4ij\u00e4nteen", "Kes\u00e4ranta", "Lumij\u00e4rvi",
    "Tie- ja Rakennus", "Kauppahuone", "Mets\u00e4", "K\u00f6ysi", "V\u00e4rikk\u00e4",
    "Py\u00f6r\u00e4", "Kalaj\u00e4rvi", "M\u00f6kkil\u00e4", "Per\u00e4meren", "Tampereen",
    "Vaasan", "Ouluj\u00e4rven", "Kivij\u00e4rven", "S\u00e4\u00e4st\u00f6", "T\u00e4htitaivas",
    "Kylm\u00e4", "L\u00e4mp\u00f6", "\u00c4\u00e4nekosken", "Turun", "Kuopion", "Rauman",
]
SELLER_SECOND = [
    "Huolto", "Kuljetus", "Rakennus", "Palvelut", "Tukku", "Kone", "Konsultointi", "Tekniikka",
    "Ty\u00f6", "Sis\u00e4ustus", "Putki", "Ravintola", "Kiinteist\u00f6t", "Taloushallinto",
    "Siivous", "S\u00e4hk\u00f6asennus", "Maalaus", "Vuokraus", "Kauppa", "Verstas",
    "Puutarha", "Ohjelmistot", "Kalusteet", "L\u00e4mp\u00f6pumput",
]
SELLER_FORM = ["Oy", "Oy", "Oy", "Oy Ab", "Ab", "Ky", "Tmi", "Osk", "ry"]
BUYER_NAMES = [
    "Vastaanottaja Oy", "Ostaja Oy", "Kunnan tekninen toimi", "Asunto Oy Kes\u00e4katu 5",
    "Purjehdusseura Kalaj\u00e4rvi ry", "Sairaanhoitopiiri", "Ty\u00f6maa Oy", "M\u00e4kel\u00e4 Ab",
    "Kaupungin py\u00f6r\u00e4ily", "J\u00e4\u00e4halli Oy",
]
TOWNS = [("Helsinki", "00100"), ("Espoo", "02100"), ("Tampere", "33100"), ("Turku", "20100"),
         ("Oulu", "90100"), ("Jyv\u00e4skyl\u00e4", "40100"), ("H\u00e4meenlinna", "13100"),
         ("Sein\u00e4joki", "60100"), ("Maarianhamina", "22100"), ("Pieks\u00e4m\u00e4ki", "76100")]
STREETS = ["Esimerkkikatu", "Teollisuustie", "Kauppakatu", "Mets\u00e4polku", "J\u00e4rvitie",
           "H\u00e4meenkatu", "Satamakatu", "Ty\u00f6p\u00e4\u00e4j\u00e4nkatu", "Koivukuja"]
INTERMEDIATORS = ["NDEAFIHH", "OKOYFIHH", "DABAFIHH", "HELSFIHH", "003723327487", "003721291126"]
# (article name, unit, UN/ECE unit code, unit price in cents)
ARTICLES = [
    ("Konsultointi", "tuntia", "HUR", 9500), ("Hoitok\u00e4ynti", "kpl", "C62", 20000),
    ("S\u00e4hk\u00f6asennus", "tuntia", "HUR", 7200), ("Ty\u00f6matka", "km", "KMT", 57),
    ("Kuljetus, ker\u00e4ilyer\u00e4", "kpl", "C62", 4500), ("L\u00e4mp\u00f6pumpun huolto", "kpl", "C62", 18900),
    ("Ikkunanpesu", "m2", "MTK", 350), ("P\u00f6yt\u00e4 tammi", "kpl", "C62", 64900),
    ("Ohjelmistolisenssi", "kk", "MON", 2990), ("Siivous, viikko", "krt", "C62", 12000),
    ("Py\u00f6r\u00e4n vuokra", "vrk", "DAY", 2500), ("Kiinteist\u00f6huolto", "kk", "MON", 48000),
]
VAT_RATES = [("25,5", 255, "S"), ("25,5", 255, "S"), ("14", 140, "S"), ("10", 100, "S"),
             ("0", 0, "Z")]


def money(cents):
    sign = "-" if cents < 0 else ""
    cents = abs(cents)
    return f"{sign}{cents // 100},{cents % 100:02d}"


def party_id(rng):
    return f"{rng.randrange(1000000, 9999999)}-{rng.randrange(10)}"


def ovt(rng):
    return f"0037{rng.randrange(10000000, 99999999)}"


def iban(rng):
    return f"FI{rng.randrange(10, 99)}{rng.randrange(10**13, 10**14)}"


def fresh_seller(rng):
    return f"{rng.choice(SELLER_FIRST)} {rng.choice(SELLER_SECOND)} {rng.choice(SELLER_FORM)}"


def fresh_date(rng):
    return (rng.choice((2025, 2026)), rng.randrange(1, 13), rng.randrange(1, 29))


def ccyymmdd(date):
    return f"{date[0]:04d}{date[1]:02d}{date[2]:02d}"


def due_date(date):
    year, month, day = date
    month += 1
    if month > 12:
        year, month = year + 1, 1
    return (year, month, day)


def declaration(stylesheet):
    return ('<?xml version="1.0" encoding="ISO-8859-15"?>\n'
            f'<?xml-stylesheet href="{stylesheet}" type="text/xsl"?>\n')


def soap_envelope(rng, message_id, sender, receiver, intermediator, stamp):
    return (
        '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
        'xmlns:xlink="http://www.w3.org/1999/xlink" '
        'xmlns:eb="http://www.oasis-open.org/committees/ebxml-msg/schema/msg-header-2_0.xsd">\n'
        '<SOAP-ENV:Header>\n'
        '<eb:MessageHeader xmlns:eb="http://www.oasis-open.org/committees/ebxml-msg/schema/'
        f'msg-header-2_0.xsd" SOAP-ENV:mustUnderstand="1" eb:id="{rng.randrange(10**16, 10**17)}">\n'
        f'<eb:From>\n<eb:PartyId>{sender}</eb:PartyId>\n<eb:Role>Sender</eb:Role>\n</eb:From>\n'
        f'<eb:From>\n<eb:PartyId>{intermediator}</eb:PartyId>\n<eb:Role>Intermediator</eb:Role>\n'
        '</eb:From>\n'
        f'<eb:To>\n<eb:PartyId>{receiver}</eb:PartyId>\n<eb:Role>Receiver</eb:Role>\n</eb:To>\n'
        '<eb:To>\n<eb:PartyId>003700020002</eb:PartyId>\n<eb:Role>Intermediator</eb:Role>\n'
        '</eb:To>\n'
        '<eb:CPAId>yoursandmycpa</eb:CPAId>\n<eb:ConversationId></eb:ConversationId>\n'
        '<eb:Service>Routing</eb:Service>\n<eb:Action>ProcessInvoice</eb:Action>\n'
        f'<eb:MessageData>\n<eb:MessageId>{message_id}</eb:MessageId>\n'
        f'<eb:Timestamp>{stamp}</eb:Timestamp>\n<eb:RefToMessageId/>\n</eb:MessageData>\n'
        '</eb:MessageHeader>\n</SOAP-ENV:Header>\n<SOAP-ENV:Body>\n'
        '<eb:Manifest eb:id="Manifest" eb:version="2.0">\n'
        f'<eb:Reference eb:id="Finvoice" xlink:href="{message_id}">\n'
        '<eb:schema eb:location="http://www.finvoice.info/finvoice.xsd" eb:version="3.0"/>\n'
        '</eb:Reference>\n</eb:Manifest>\n</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n')


def transmission(message_id, sender, sender_im, receiver, receiver_im, stamp):
    return (
        '<MessageTransmissionDetails>\n<MessageSenderDetails>\n'
        f'<FromIdentifier SchemeID="0037">{sender}</FromIdentifier>\n'
        f'<FromIntermediator>{sender_im}</FromIntermediator>\n</MessageSenderDetails>\n'
        '<MessageReceiverDetails>\n'
        f'<ToIdentifier SchemeID="0037">{receiver}</ToIdentifier>\n'
        f'<ToIntermediator>{receiver_im}</ToIntermediator>\n</MessageReceiverDetails>\n'
        f'<MessageDetails>\n<MessageIdentifier>{message_id}</MessageIdentifier>\n'
        f'<MessageTimeStamp>{stamp}</MessageTimeStamp>\n</MessageDetails>\n'
        '</MessageTransmissionDetails>\n')


def invoice_row(rng, position):
    name, unit, unit_un, price = rng.choice(ARTICLES)
    quantity = rng.randrange(1, 40)
    rate_text, rate_permille, vat_code = rng.choice(VAT_RATES)
    excluded = quantity * price
    vat = (excluded * rate_permille + 500) // 1000
    row = (
        '<InvoiceRow>\n'
        f'<ArticleIdentifier>A-{rng.randrange(100, 99999)}</ArticleIdentifier>\n'
        f'<ArticleName>{name}</ArticleName>\n'
        f'<InvoicedQuantity QuantityUnitCode="{unit}" QuantityUnitCodeUN="{unit_un}">'
        f'{quantity}</InvoicedQuantity>\n'
        f'<UnitPriceAmount AmountCurrencyIdentifier="EUR">{money(price)}</UnitPriceAmount>\n'
        f'<RowPositionIdentifier>{position}</RowPositionIdentifier>\n'
        f'<RowIdentifier>T-{rng.randrange(10000, 99999)}</RowIdentifier>\n'
        f'<RowDeliveryDate Format="CCYYMMDD">2026{rng.randrange(1, 13):02d}'
        f'{rng.randrange(1, 29):02d}</RowDeliveryDate>\n'
        f'<RowFreeText>{name}, {quantity} {unit} \u00e0 {money(price)} \u20ac</RowFreeText>\n'
        f'<RowVatRatePercent>{rate_text}</RowVatRatePercent>\n'
        f'<RowVatCode>{vat_code}</RowVatCode>\n'
        f'<RowVatAmount AmountCurrencyIdentifier="EUR">{money(vat)}</RowVatAmount>\n'
        f'<RowVatExcludedAmount AmountCurrencyIdentifier="EUR">{money(excluded)}'
        '</RowVatExcludedAmount>\n'
        f'<RowAmount AmountCurrencyIdentifier="EUR">{money(excluded + vat)}</RowAmount>\n'
        '</InvoiceRow>\n')
    return row, excluded, vat


def invoice(rng, number, seller, date, sender, receiver, stamp, row_count=None):
    seller_id = party_id(rng)
    seller_town, seller_post = rng.choice(TOWNS)
    buyer = rng.choice(BUYER_NAMES)
    buyer_town, buyer_post = rng.choice(TOWNS)
    message_id = f"MSG-{date[0]}-{number}"
    rows, total_excluded, total_vat = [], 0, 0
    if row_count is None:
        row_count = rng.randrange(2, 6)
    for position in range(1, row_count + 1):
        row, excluded, vat = invoice_row(rng, position)
        rows.append(row)
        total_excluded += excluded
        total_vat += vat
    total = total_excluded + total_vat
    reference = f"RF{rng.randrange(10, 99)}{rng.randrange(10**11, 10**12)}"
    account = iban(rng)
    due = ccyymmdd(due_date(date))
    text = (
        declaration("Finvoice.xsl")
        + '<Finvoice Version="3.0" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        'xsi:noNamespaceSchemaLocation="Finvoice3.0.xsd">\n'
        + transmission(message_id, sender, rng.choice(INTERMEDIATORS), receiver,
                       rng.choice(INTERMEDIATORS), stamp)
        + '<SellerPartyDetails>\n'
        f'<SellerPartyIdentifier>{seller_id}</SellerPartyIdentifier>\n'
        f'<SellerOrganisationName>{seller}</SellerOrganisationName>\n'
        f'<SellerOrganisationTaxCode>FI{seller_id.replace("-", "")}</SellerOrganisationTaxCode>\n'
        '<SellerPostalAddressDetails>\n'
        f'<SellerStreetName>{rng.choice(STREETS)} {rng.randrange(1, 120)}</SellerStreetName>\n'
        f'<SellerTownName>{seller_town}</SellerTownName>\n'
        f'<SellerPostCodeIdentifier>{seller_post}</SellerPostCodeIdentifier>\n'
        '<CountryCode>FI</CountryCode>\n<CountryName>Suomi</CountryName>\n'
        '</SellerPostalAddressDetails>\n</SellerPartyDetails>\n'
        '<SellerOrganisationUnitNumber>'
        f'{sender}</SellerOrganisationUnitNumber>\n'
        '<SellerContactPersonName>Laskutus</SellerContactPersonName>\n'
        '<SellerCommunicationDetails>\n'
        '<SellerPhoneNumberIdentifier>+358 9 123 4567</SellerPhoneNumberIdentifier>\n'
        '<SellerEmailaddressIdentifier>laskutus@myyja.example</SellerEmailaddressIdentifier>\n'
        '</SellerCommunicationDetails>\n'
        '<SellerInformationDetails>\n'
        f'<SellerHomeTownName>{seller_town}</SellerHomeTownName>\n'
        '<SellerVatRegistrationText>Alv-rekisteriss\u00e4</SellerVatRegistrationText>\n'
        '<SellerAccountDetails>\n'
        f'<SellerAccountID IdentificationSchemeName="IBAN">{account}</SellerAccountID>\n'
        f'<SellerBic IdentificationSchemeName="BIC">{rng.choice(INTERMEDIATORS[:4])}</SellerBic>\n'
        '</SellerAccountDetails>\n</SellerInformationDetails>\n'
        '<BuyerPartyDetails>\n'
        f'<BuyerPartyIdentifier>{party_id(rng)}</BuyerPartyIdentifier>\n'
        f'<BuyerOrganisationName>{buyer}</BuyerOrganisationName>\n'
        '<BuyerPostalAddressDetails>\n'
        f'<BuyerStreetName>{rng.choice(STREETS)} {rng.randrange(1, 120)}</BuyerStreetName>\n'
        f'<BuyerTownName>{buyer_town}</BuyerTownName>\n'
        f'<BuyerPostCodeIdentifier>{buyer_post}</BuyerPostCodeIdentifier>\n'
        '<CountryCode>FI</CountryCode>\n</BuyerPostalAddressDetails>\n</BuyerPartyDetails>\n'
        '<BuyerContactPersonName>Ostoreskontra</BuyerContactPersonName>\n'
        '<DeliveryDetails>\n'
        f'<DeliveryDate Format="CCYYMMDD">{ccyymmdd(date)}</DeliveryDate>\n'
        '<DeliveryMethodText>Toimitus ty\u00f6maalle</DeliveryMethodText>\n'
        '</DeliveryDetails>\n'
        '<InvoiceDetails>\n'
        '<InvoiceTypeCode>INV01</InvoiceTypeCode>\n'
        '<InvoiceTypeCodeUN>380</InvoiceTypeCodeUN>\n'
        '<InvoiceTypeText>LASKU</InvoiceTypeText>\n'
        '<OriginCode>Original</OriginCode>\n'
        f'<InvoiceNumber>{date[0]}-{number}</InvoiceNumber>\n'
        f'<InvoiceDate Format="CCYYMMDD">{ccyymmdd(date)}</InvoiceDate>\n'
        f'<OrderIdentifier>PO-{rng.randrange(1000, 99999)}</OrderIdentifier>\n'
        '<BuyerReferenceIdentifier>OSTAJAN VIITE</BuyerReferenceIdentifier>\n'
        f'<RowsTotalVatExcludedAmount AmountCurrencyIdentifier="EUR">{money(total_excluded)}'
        '</RowsTotalVatExcludedAmount>\n'
        f'<InvoiceTotalVatExcludedAmount AmountCurrencyIdentifier="EUR">{money(total_excluded)}'
        '</InvoiceTotalVatExcludedAmount>\n'
        f'<InvoiceTotalVatAmount AmountCurrencyIdentifier="EUR">{money(total_vat)}'
        '</InvoiceTotalVatAmount>\n'
        f'<InvoiceTotalVatIncludedAmount AmountCurrencyIdentifier="EUR">{money(total)}'
        '</InvoiceTotalVatIncludedAmount>\n'
        '<VatSpecificationDetails>\n'
        f'<VatBaseAmount AmountCurrencyIdentifier="EUR">{money(total_excluded)}</VatBaseAmount>\n'
        '<VatRatePercent>25,5</VatRatePercent>\n<VatCode>S</VatCode>\n'
        f'<VatRateAmount AmountCurrencyIdentifier="EUR">{money(total_vat)}</VatRateAmount>\n'
        '</VatSpecificationDetails>\n'
        '<InvoiceFreeText>Kiitos tilauksestanne! Viiv\u00e4styskorko korkolain mukaan.'
        '</InvoiceFreeText>\n'
        '<PaymentTermsDetails>\n'
        '<PaymentTermsFreeText>14 pv netto</PaymentTermsFreeText>\n'
        f'<InvoiceDueDate Format="CCYYMMDD">{due}</InvoiceDueDate>\n'
        '<PaymentOverDueFineDetails>\n'
        '<PaymentOverDueFineFreeText>Viiv\u00e4styskorko</PaymentOverDueFineFreeText>\n'
        '<PaymentOverDueFinePercent>11,5</PaymentOverDueFinePercent>\n'
        '</PaymentOverDueFineDetails>\n'
        '</PaymentTermsDetails>\n'
        '</InvoiceDetails>\n'
        + "".join(rows)
        + '<EpiDetails>\n<EpiIdentificationDetails>\n'
        f'<EpiDate Format="CCYYMMDD">{ccyymmdd(date)}</EpiDate>\n'
        f'<EpiReference>{reference}</EpiReference>\n</EpiIdentificationDetails>\n'
        '<EpiPartyDetails>\n<EpiBfiPartyDetails>\n'
        '<EpiBfiIdentifier IdentificationSchemeName="BIC">NDEAFIHH</EpiBfiIdentifier>\n'
        '</EpiBfiPartyDetails>\n<EpiBeneficiaryPartyDetails>\n'
        f'<EpiNameAddressDetails>{seller}</EpiNameAddressDetails>\n'
        f'<EpiBei>{seller_id}</EpiBei>\n'
        f'<EpiAccountID IdentificationSchemeName="IBAN">{account}</EpiAccountID>\n'
        '</EpiBeneficiaryPartyDetails>\n</EpiPartyDetails>\n'
        '<EpiPaymentInstructionDetails>\n'
        f'<EpiRemittanceInfoIdentifier IdentificationSchemeName="ISO">{reference}'
        '</EpiRemittanceInfoIdentifier>\n'
        f'<EpiInstructedAmount AmountCurrencyIdentifier="EUR">{money(total)}'
        '</EpiInstructedAmount>\n'
        '<EpiCharge ChargeOption="SHA">SHA</EpiCharge>\n'
        f'<EpiDateOptionDate Format="CCYYMMDD">{due}</EpiDateOptionDate>\n'
        '<EpiPaymentMeansCode>58</EpiPaymentMeansCode>\n'
        '</EpiPaymentInstructionDetails>\n</EpiDetails>\n'
        '<InvoiceUrlNameText>Laskun kuva</InvoiceUrlNameText>\n'
        f'<InvoiceUrlText>file://image_{number}.pdf</InvoiceUrlText>\n'
        '</Finvoice>')
    return message_id, text


def tiny_invoice(number, seller, date):
    """An invoice of about 300 bytes: the two values the default name template reads, and
    little else, so that a file holds a million messages in a few hundred megabytes."""
    message_id = f"T-{number}"
    text = (
        '<?xml version="1.0" encoding="ISO-8859-15"?>\n'
        '<Finvoice Version="3.0">\n'
        f'<SellerPartyDetails>\n<SellerOrganisationName>{seller}</SellerOrganisationName>\n'
        '</SellerPartyDetails>\n'
        f'<InvoiceDetails>\n<InvoiceNumber>{number}</InvoiceNumber>\n'
        f'<InvoiceDate Format="CCYYMMDD">{ccyymmdd(date)}</InvoiceDate>\n'
        '</InvoiceDetails>\n'
        '</Finvoice>')
    return message_id, text


def feedback(rng, number, sender, receiver, stamp):
    message_id = f"ACK-{number}"
    text = (
        declaration("Finvoiceack.xsl")
        + '<Finvoiceack Version="2.0" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
        + transmission(message_id, receiver, rng.choice(INTERMEDIATORS), sender,
                       rng.choice(INTERMEDIATORS), stamp)
        + '<AcknowledgementDetails>\n'
        f'<OriginalMessageIdentifier>MSG-2026-{rng.randrange(1, 10**6)}</OriginalMessageIdentifier>\n'
        '<AckStatusCode>ERR</AckStatusCode>\n'
        f'<AckErrorCode>{rng.choice(("E101", "E204", "E310"))}</AckErrorCode>\n'
        '<AckErrorText>Laskun vastaanottajaa ei l\u00f6ytynyt osoitteella. '
        'Tarkista vastaanottajan verkkolaskuosoite ja v\u00e4litt\u00e4j\u00e4.</AckErrorText>\n'
        '<AckErrorText>Mottagaren hittades inte. Kontrollera e-fakturaadressen och f\u00f6rmedlaren.'
        '</AckErrorText>\n'
        '</AcknowledgementDetails>\n'
        '</Finvoiceack>')
    return message_id, text


def receiver_info(rng, number, sender, receiver, stamp):
    message_id = f"RI-{number}"
    buyer = f"{rng.choice(SELLER_FIRST)} {rng.choice(SELLER_SECOND)} {rng.choice(SELLER_FORM)}"
    town, post = rng.choice(TOWNS)
    text = (
        declaration("FinvoiceReceiverInfo.xsl")
        + '<FinvoiceReceiverInfo Version="3.0" '
        'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        'xsi:noNamespaceSchemaLocation="FinvoiceReceiverInfo3.0.xsd">\n'
        + transmission(message_id, sender, rng.choice(INTERMEDIATORS), receiver,
                       rng.choice(INTERMEDIATORS), stamp)
        + '<ReceiverInfoTimeStamp>' + stamp + '</ReceiverInfoTimeStamp>\n'
        f'<ReceiverActionCode>{rng.choice(("ADD", "ADD", "DEL", "CHANGE"))}</ReceiverActionCode>\n'
        '<BuyerPartyDetails>\n'
        f'<BuyerPartyIdentifier>{party_id(rng)}</BuyerPartyIdentifier>\n'
        f'<BuyerOrganisationName>{buyer}</BuyerOrganisationName>\n'
        '<BuyerPostalAddressDetails>\n'
        f'<BuyerStreetName>{rng.choice(STREETS)} {rng.randrange(1, 120)}</BuyerStreetName>\n'
        f'<BuyerTownName>{town}</BuyerTownName>\n'
        f'<BuyerPostCodeIdentifier>{post}</BuyerPostCodeIdentifier>\n'
        '<CountryCode>FI</CountryCode>\n</BuyerPostalAddressDetails>\n</BuyerPartyDetails>\n'
        '<InvoiceRecipientDetails>\n'
        f'<InvoiceRecipientAddress>{iban(rng)}</InvoiceRecipientAddress>\n'
        f'<InvoiceRecipientIntermediatorAddress>{rng.choice(INTERMEDIATORS[:4])}'
        '</InvoiceRecipientIntermediatorAddress>\n'
        '</InvoiceRecipientDetails>\n'
        '<SellerPartyDetails>\n'
        f'<SellerPartyIdentifier>{party_id(rng)}</SellerPartyIdentifier>\n'
        '<SellerOrganisationName>S\u00e4hk\u00f6laitos Oy</SellerOrganisationName>\n'
        '</SellerPartyDetails>\n'
        '<SellerInvoiceDetails>\n'
        '<SellerDirectDebitIdentifier>NO</SellerDirectDebitIdentifier>\n'
        '<SellerInvoiceTypeText>S\u00e4hk\u00f6lasku</SellerInvoiceTypeText>\n'
        '<SellerInvoiceIdentifierText>Asiakasnumero</SellerInvoiceIdentifierText>\n'
        f'<SellerInvoiceIdentifier>{rng.randrange(10**7, 10**8)}</SellerInvoiceIdentifier>\n'
        '</SellerInvoiceDetails>\n'
        '</FinvoiceReceiverInfo>')
    return message_id, text


def sanitized(text):
    return re.sub(r"[^0-9A-Za-z-]", "_", text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("count", type=int, help="number of messages in the file")
    parser.add_argument("-o", "--output", help="material file to write")
    parser.add_argument("--files", metavar="DIR",
                        help="write each message into a file of its own in DIR instead")
    parser.add_argument("--big", type=float, metavar="MB",
                        help="one invoice grown with rows to about MB megabytes (count must be 1)")
    parser.add_argument("--tiny", action="store_true",
                        help="invoices of about 300 bytes (seller, number and date only)")
    parser.add_argument("--feedback", action="store_true",
                        help="every message a Finvoiceack")
    parser.add_argument("--mix", action="store_true",
                        help="about 1 in 20 messages each a Finvoiceack and a FinvoiceReceiverInfo")
    parser.add_argument("--long", action="store_true",
                        help="sellers of 235 characters, so that every name is cut to fit")
    parser.add_argument("--soap", action="store_true",
                        help="put a SOAP envelope without declaration before each message")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--repeat", type=float, default=0.1,
                        help="share of invoices that repeat an earlier seller and date (default 0.1)")
    args = parser.parse_args()
    if args.count < 1:
        parser.error("count must be at least 1")
    if (args.output is None) == (args.files is None):
        parser.error("give either -o FILE or --files DIR")
    if args.big is not None and args.count != 1:
        parser.error("--big makes one message: count must be 1")
    big_rows = None
    if args.big is not None:
        probe = random.Random(0)
        row_bytes = sum(len(invoice_row(probe, position)[0]) for position in range(1, 201)) / 200
        big_rows = max(2, int(args.big * 1e6 / row_bytes))

    rng = random.Random(args.seed)
    receiver = ovt(rng)
    counts = {"invoices": 0, "acks": 0, "receiverinfos": 0}
    written = 0
    output_bytes = 0
    recent = []
    invoice_names = set()
    pending = []
    files = 0
    out = open(os.devnull if args.files else args.output, "wb")
    with out:
        for number in range(1, args.count + 1):
            draw = 0.0 if args.feedback else rng.random() if args.mix else 1.0
            sender = ovt(rng)
            stamp = (f"2026-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}T"
                     f"{rng.randrange(24):02d}:{rng.randrange(60):02d}:{rng.randrange(60):02d}+02:00")
            if draw < 0.05:
                message_id, text = feedback(rng, number, sender, receiver, stamp)
                counts["acks"] += 1
            elif draw < 0.10:
                message_id, text = receiver_info(rng, number, sender, receiver, stamp)
                counts["receiverinfos"] += 1
            else:
                if recent and rng.random() < args.repeat:
                    seller, date = rng.choice(recent)
                else:
                    seller, date = fresh_seller(rng), fresh_date(rng)
                    if args.long:
                        seller = (seller + " " + "Pohjoisen Rakennus- ja Kiinteistöpalvelut " * 6)[:235]
                    recent.append((seller, date))
                    if len(recent) > 200:
                        recent.pop(0)
                invoice_names.add(sanitized(f"{seller}_{ccyymmdd(date)}"))
                if args.tiny:
                    message_id, text = tiny_invoice(number, seller, date)
                else:
                    message_id, text = invoice(rng, number, seller, date, sender, receiver, stamp, big_rows)
                counts["invoices"] += 1
            message = text.replace("\n", "\r\n").encode("iso8859_15")
            # The split rewrites the declaration's "ISO-8859-15" to "ISO-8859-1" and adds CR LF.
            output_bytes += len(message) - 1 + 2
            if args.soap:
                envelope = soap_envelope(rng, message_id, sender, receiver,
                                         rng.choice(INTERMEDIATORS), stamp)
                pending.append(envelope.replace("\n", "\r\n").encode("iso8859_15"))
            pending.append(message)
            pending.append(b"\r\n")
            if args.files:
                files += 1
                chunk = b"".join(pending)
                with open(os.path.join(args.files, f"aineisto-{files:06d}.xml"), "wb") as single:
                    single.write(chunk)
                written += len(chunk)
                pending.clear()
            if len(pending) >= 3000:
                chunk = b"".join(pending)
                out.write(chunk)
                written += len(chunk)
                pending.clear()
        chunk = b"".join(pending)
        out.write(chunk)
        written += len(chunk)

    print(f"messages={args.count} invoices={counts['invoices']} acks={counts['acks']} "
          f"receiverinfos={counts['receiverinfos']} bytes={written} outputbytes={output_bytes} "
          f"distinctinvoicenames={len(invoice_names)} files={files or 1}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
