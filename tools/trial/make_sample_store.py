#!/usr/bin/env python3
"""Writes sample-store.json, the trial's Outlook side: made-up contacts with
pictures (some in the subfolder "Club"), four weeks of appointments from
Monday 2026-01-05 (two recurring series, one with a moved and a deleted
occurrence), tasks and notes, in the categories "Family" and "Work".
tarvio-trial moves the dates to the current weeks when it seeds a store.

    python3 tools/trial/make_sample_store.py > tools/trial/sample-store.json
"""
import datetime as dt
import json
import struct
import sys

BASE = dt.datetime(2026, 1, 5, tzinfo=dt.timezone.utc)  # a Monday
EPOCH1601 = dt.datetime(1601, 1, 1, tzinfo=dt.timezone.utc)

GIVEN = ["Aila", "Bruno", "Cecilia", "Dario", "Elin", "Fabian", "Greta", "Henrik", "Iris", "Jonas",
         "Kaisa", "Leo", "Maren", "Nils", "Olga", "Pekka", "Quinn", "Rasmus", "Saga", "Tobias",
         "Ulla", "Viktor", "Wilma", "Xaver", "Ylva", "Zeno", "Alma", "Birk", "Cora", "Dag",
         "Ebba", "Frode", "Gunn", "Halvar", "Inka", "Joel"]
FAMILY = ["Lindqvist", "Marrow", "Quillon", "Varenne", "Ostberg", "Pellham", "Rautio", "Sandell",
          "Tamsin", "Ulvaeus", "Wexford", "Yarrow"]
COMPANIES = ["Northwind Looms", "Birchline Tools", "Kettle & Crane", "Moss Harbour Press"]


def when(day, hour=0, minute=0):
    return BASE + dt.timedelta(days=day, hours=hour, minutes=minute)


def iso(t):
    return {"time": t.strftime("%Y-%m-%dT%H:%M:%S.000Z")}


def minutes1601(t):
    return int((t - EPOCH1601).total_seconds() // 60)


def picture(seed):
    """A 32x32 24-bit bitmap: a coloured square with a lighter band."""
    w = h = 32
    r, g, b = (60 + seed * 37) % 200 + 40, (90 + seed * 53) % 200 + 40, (120 + seed * 71) % 200 + 40
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            band = 10 <= y < 22 and 6 <= x < 26
            px = (min(b + 60, 255), min(g + 60, 255), min(r + 60, 255)) if band else (b, g, r)
            row += bytes(px)
        rows.append(bytes(row))
    pixels = b"".join(rows)
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return (header + info + pixels).hex().upper()


def contact(i, given, family, categories=()):
    props = {
        "PR_GIVEN_NAME": given,
        "PR_SURNAME": family,
        "PR_DISPLAY_NAME": f"{given} {family}",
        "NPR_CONTACT_FILEUNDER": f"{family}, {given}",
        "PR_MOBILE_TELEPHONE_NUMBER": f"+1 555 01{i:02d}",
        "NPR_CONTACT_EMAILEMAILADDRESS": f"{given.lower()}.{family.lower()}@example.org",
        "NPR_CONTACT_EMAILADDRTYPE": "SMTP",
        "NPR_CONTACT_HASPICTURE": True,
    }
    if i % 3 == 0:
        props["PR_COMPANY_NAME"] = COMPANIES[i % len(COMPANIES)]
        props["PR_BUSINESS_TELEPHONE_NUMBER"] = f"+1 555 02{i:02d}"
    if i % 5 == 0:
        props["PR_BIRTHDAY"] = iso(dt.datetime(1980 + i % 20, 1 + i % 12, 1 + i % 27, tzinfo=dt.timezone.utc))
    if categories:
        props["NPR_CATEGORIES"] = list(categories)
    return {"class": "IPM.Contact", "props": props,
            "attachments": [{"props": {"PR_ATTACHMENT_CONTACTPHOTO": True,
                                       "PR_ATTACH_DATA_BIN": {"hex": picture(i)}}}]}


def appointment(subject, start, minutes, location="", categories=(), body=""):
    end = start + dt.timedelta(minutes=minutes)
    props = {
        "PR_SUBJECT": subject,
        "NPR_APPT_STARTDATE": iso(start),
        "NPR_APPT_ENDDATE": iso(end),
        "NPR_COMMON_START": iso(start),
        "NPR_COMMON_END": iso(end),
        "NPR_APPT_DURATION": minutes,
        "NPR_APPT_LOCATION": location,
        "NPR_APPT_BUSYSTATUS": 2,
        "NPR_APPT_ISRECURRING": False,
    }
    if body:
        props["PR_BODY"] = body
    if categories:
        props["NPR_CATEGORIES"] = list(categories)
    return {"class": "IPM.Appointment", "props": props}


def recurrence_blob(start, minutes, weekly, count, deleted=(), moved=()):
    """The store's recurrence structure: daily or weekly (on start's weekday),
    ending after count occurrences; deleted and moved name occurrence indexes,
    a moved one starts an hour later on the same day."""
    day0 = start.replace(hour=0, minute=0)
    step = 7 if weekly else 1
    start_date = minutes1601(day0)
    offset = start.hour * 60 + start.minute
    if weekly:
        start_day = start_date // 1440
        weekday = (start_day + 1) % 7  # 1601-01-01 was a Monday
        first = (start_day - weekday) * 1440 % 10080
        period = 1
        day_mask = 1 << ((day0.weekday() + 1) % 7)
    else:
        first = start_date % 1440
        period = 1440
    end_date = minutes1601(day0 + dt.timedelta(days=step * (count - 1)))
    occ = lambda k: start_date + k * step * 1440
    out = struct.pack("<HHHHHIII", 0x3004, 0x3004, 0x200B if weekly else 0x200A, 1 if weekly else 0, 0,
                      first, period, 0)
    if weekly:
        out += struct.pack("<I", day_mask)
    out += struct.pack("<III", 0x2022, count, 0)
    gone = sorted([occ(k) for k in deleted] + [occ(k) for k in moved])
    out += struct.pack("<I", len(gone)) + b"".join(struct.pack("<I", d) for d in gone)
    mods = sorted(occ(k) for k in moved)
    out += struct.pack("<I", len(mods)) + b"".join(struct.pack("<I", d) for d in mods)
    out += struct.pack("<II", start_date, end_date)
    out += struct.pack("<IIII", 0x3006, 0x3009, offset, offset + minutes)
    out += struct.pack("<H", len(moved))
    for k in moved:
        s = occ(k) + offset + 60
        out += struct.pack("<IIIH", s, s + minutes, occ(k) + offset, 0)
    out += struct.pack("<I", 0)  # ReservedBlock1
    for _ in moved:
        out += struct.pack("<III", 4, 0, 0)  # ChangeHighlight, ReservedBlockEE1
    out += struct.pack("<I", 0)  # ReservedBlock2
    return out.hex().upper()


def series(subject, start, minutes, weekly, count, location="", categories=(), deleted=(), moved=()):
    item = appointment(subject, start, minutes, location, categories)
    step = 7 if weekly else 1
    last_end = start + dt.timedelta(days=step * (count - 1), minutes=minutes)
    item["props"].update({
        "NPR_APPT_ISRECURRING": True,
        "NPR_APPT_RECUR": {"hex": recurrence_blob(start, minutes, weekly, count, deleted, moved)},
        "NPR_APPT_RECURRENCESTART": iso(start.replace(hour=0, minute=0)),
        "NPR_APPT_RECURRENCEEND": iso(last_end.replace(hour=0, minute=0)),
        "NPR_COMMON_END": iso(last_end),
    })
    return item


def main():
    contacts, club = [], []
    for i, given in enumerate(GIVEN):
        family = FAMILY[i % len(FAMILY)]
        cats = ("Family",) if i % 4 == 0 else ("Work",) if i % 4 == 1 else ()
        (club if i >= 30 else contacts).append(contact(i + 1, given, family, cats))

    calendar = [
        series("Team stand-up", when(1, 9, 0), 15, True, 4, "Room Fjord", ("Work",), moved=(1,)),
        series("Morning run", when(0, 7, 0), 45, False, 10, "Lakeside path", ("Family",), deleted=(3,)),
    ]
    singles = [
        ("Dentist", 2, 14, 30, 45, "Smile Clinic", ()),
        ("Lunch with Greta", 3, 12, 0, 60, "Cafe Linden", ("Family",)),
        ("Quarterly review", 4, 10, 0, 90, "Board room", ("Work",)),
        ("Piano lesson", 6, 17, 0, 60, "Music school", ("Family",)),
        ("Supplier call", 8, 15, 0, 30, "", ("Work",)),
        ("Car service", 9, 8, 30, 120, "Birchline garage", ()),
        ("Book club", 11, 19, 0, 120, "Library", ("Family",)),
        ("Project kick-off", 14, 9, 30, 60, "Room Fjord", ("Work",)),
        ("Parents' evening", 16, 18, 0, 90, "School hall", ("Family",)),
        ("Team dinner", 18, 19, 30, 150, "Harbour Grill", ("Work",)),
        ("Concert", 20, 20, 0, 120, "Old town hall", ()),
        ("Planning day", 22, 9, 0, 480, "Office", ("Work",)),
        ("Birthday party", 26, 15, 0, 180, "Aila's garden", ("Family",)),
    ]
    for subject, day, h, m, minutes, where, cats in singles:
        calendar.append(appointment(subject, when(day, h, m), minutes, where, cats))

    tasks = []
    for n, (subject, due, cats) in enumerate([("Renew passport", 10, ("Family",)),
                                                ("Send the quarterly report", 4, ("Work",)),
                                                ("Book summer cabin", 20, ("Family",)),
                                                ("Order printer paper", 2, ("Work",)),
                                                ("Fix the bike light", 7, ())]):
        props = {"PR_SUBJECT": subject, "NPR_TASK_DUEDATE": iso(when(due)), "NPR_TASK_STARTDATE": iso(when(0)),
                 "NPR_TASK_STATUSVALUE": 0, "NPR_TASK_COMPLETE": False, "PR_BODY": f"Sample task {n + 1}."}
        if cats:
            props["NPR_CATEGORIES"] = list(cats)
        tasks.append({"class": "IPM.Task", "props": props})

    notes = []
    for subject, text, cats in [("Wi-Fi at the cabin", "Network: Cabin-Guest", ("Family",)),
                                ("Meeting room codes", "Fjord 4711, Harbour 0815", ("Work",)),
                                ("Gift ideas", "Scarf, board game, seeds for the garden", ("Family",)),
                                ("Reading list", "Three novels and a cookbook", ())]:
        props = {"PR_SUBJECT": subject, "PR_BODY": f"{subject}\r\n{text}"}
        if cats:
            props["NPR_CATEGORIES"] = list(cats)
        notes.append({"class": "IPM.StickyNote", "props": props})

    description = {"stores": [{"default": True, "folders": [
        {"name": "Contacts", "items": contacts,
         "folders": [{"name": "Club", "class": "IPF.Contact", "items": club}]},
        {"name": "Calendar", "items": calendar},
        {"name": "Tasks", "items": tasks},
        {"name": "Notes", "items": notes},
    ]}]}
    json.dump(description, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
