-- Retail Pro 9 tables as the connector reads them, in the embedded (SQLite) form.
-- Dates are text 'YYYY-MM-DD HH:MM:SS'; every *_sid is a 64-bit INTEGER.
-- archived and default_addr may be null: the queries treat null as 0 / "not default".
-- Tables keyed by several columns are WITHOUT ROWID: the key is the table, no second index.

CREATE TABLE currency (
  currency_id    INTEGER PRIMARY KEY,
  currency_abbr  TEXT,
  currency_name  TEXT
);

CREATE TABLE subsidiary (
  sbs_no            INTEGER PRIMARY KEY,
  sbs_name          TEXT,
  currency_id       INTEGER,
  active_price_lvl  INTEGER,
  active_season_id  INTEGER
);

CREATE TABLE store (
  sbs_no         INTEGER NOT NULL,
  store_no       INTEGER NOT NULL,
  store_code     TEXT,
  store_name     TEXT,
  address1       TEXT,
  address2       TEXT,
  address3       TEXT,
  address4       TEXT,
  address5       TEXT,
  zip            TEXT,
  phone1         TEXT,
  web_store      INTEGER,
  active         INTEGER,
  archived       INTEGER,
  created_date   TEXT,
  modified_date  TEXT,
  PRIMARY KEY (sbs_no, store_no)
) WITHOUT ROWID;

CREATE TABLE controller (
  controller_no  INTEGER PRIMARY KEY,
  sbs_no         INTEGER,
  store_no       INTEGER,
  is_local       INTEGER
);

CREATE TABLE version (
  component_id    INTEGER PRIMARY KEY,
  component_type  TEXT,
  version         TEXT
);

CREATE TABLE customer (
  cust_sid       INTEGER PRIMARY KEY,
  sbs_no         INTEGER,
  first_name     TEXT,
  last_name      TEXT,
  email_addr     TEXT,
  allow_email    INTEGER,
  allow_phone    INTEGER,
  active         INTEGER,
  archived       INTEGER,
  created_date   TEXT,
  modified_date  TEXT
);

CREATE TABLE cust_address (
  cust_sid       INTEGER NOT NULL,
  addr_no        INTEGER NOT NULL,
  addr_name      TEXT,
  address1       TEXT,
  address2       TEXT,
  address3       TEXT,
  address4       TEXT,
  address5       TEXT,
  zip            TEXT,
  phone1         TEXT,
  country_id     INTEGER,
  default_addr   INTEGER,
  archived       INTEGER,
  modified_date  TEXT,
  PRIMARY KEY (cust_sid, addr_no)
) WITHOUT ROWID;

CREATE TABLE employee (
  sbs_no          INTEGER NOT NULL,
  empl_id         INTEGER NOT NULL,
  empl_name       TEXT,
  rpro_full_name  TEXT,
  cust_sid        INTEGER,
  hire_date       TEXT,
  active          INTEGER,
  archived        INTEGER,
  modified_date   TEXT,
  PRIMARY KEY (sbs_no, empl_id)
) WITHOUT ROWID;

CREATE TABLE vendor (
  vend_code      TEXT PRIMARY KEY,
  vend_name      TEXT,
  active         INTEGER,
  archived       INTEGER,
  modified_date  TEXT
);

CREATE TABLE invn_style (
  style_sid      INTEGER PRIMARY KEY,
  style_code     TEXT
);

CREATE TABLE invn_sbs (
  item_sid       INTEGER NOT NULL,
  sbs_no         INTEGER NOT NULL,
  style_sid      INTEGER,
  alu            TEXT,
  local_upc      TEXT,
  description1   TEXT,
  description2   TEXT,
  attr           TEXT,
  siz            TEXT,
  vend_code      TEXT,
  dcs_code       TEXT,
  currency_id    INTEGER,
  active         INTEGER,
  archived       INTEGER,
  created_date   TEXT,
  modified_date  TEXT,
  PRIMARY KEY (item_sid, sbs_no)
) WITHOUT ROWID;

CREATE TABLE invn_sbs_price (
  item_sid   INTEGER NOT NULL,
  sbs_no     INTEGER NOT NULL,
  season_id  INTEGER NOT NULL,
  price_lvl  INTEGER NOT NULL,
  price      REAL,
  PRIMARY KEY (item_sid, sbs_no, season_id, price_lvl)
) WITHOUT ROWID;

-- invc_type 0 = sales receipt, 2 = return receipt (ref_invc_sid names the original).
CREATE TABLE invoice (
  invc_sid        INTEGER PRIMARY KEY,
  sbs_no          INTEGER,
  store_no        INTEGER,
  invc_no         INTEGER,
  invc_type       INTEGER,
  ref_invc_sid    INTEGER,
  cust_sid        INTEGER,
  cashier_id      INTEGER,
  clerk_id        INTEGER,
  clerk_id2       INTEGER,
  clerk_id3       INTEGER,
  clerk_id4       INTEGER,
  clerk_id5       INTEGER,
  disc_amt        REAL,
  trans_disc_amt  REAL,
  archived        INTEGER,
  created_date    TEXT,
  modified_date   TEXT
);

-- A negative qty with ref_invc_sid on a sales receipt is a returned line of an earlier receipt.
CREATE TABLE invc_item (
  invc_sid      INTEGER NOT NULL,
  item_pos      INTEGER NOT NULL,
  item_sid      INTEGER,
  qty           REAL,
  price         REAL,
  orig_price    REAL,
  tax_amt       REAL,
  tax_amt2      REAL,
  ref_invc_sid  INTEGER,
  ref_item_pos  INTEGER,
  PRIMARY KEY (invc_sid, item_pos)
) WITHOUT ROWID;

-- Indexes for the modification-date filters and orderings and the joins of the extraction queries.
CREATE INDEX store_modified_date ON store (modified_date);
CREATE INDEX employee_modified_date ON employee (modified_date);
CREATE INDEX customer_modified_date ON customer (modified_date);
CREATE INDEX customer_sbs_modified ON customer (sbs_no, modified_date);
CREATE INDEX invn_sbs_modified_date ON invn_sbs (modified_date);
CREATE INDEX invn_sbs_style ON invn_sbs (style_sid);
CREATE INDEX invoice_type_modified ON invoice (invc_type, modified_date);
CREATE INDEX vendor_active ON vendor (active, vend_code);
