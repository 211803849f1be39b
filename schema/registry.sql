-- Registry database, embedded (SQLite) form: the production databases one server process serves.
-- Plain SQLite DDL (apply it with sqlite3_exec); text columns ignore case as on SQL Server.

-- One row per production database. TDatabase_Id is the database's alias everywhere in the server (its
-- connection definition, its messaging client and its engine set). For the embedded backend
-- TDatabase_DriverID is 'SQLite' and TDatabase_Database the path of the database file; for SQL Server
-- 'MSSQL' with the database name, the instance and its login. TDatabase_Factory = 1 marks a factory
-- installation.
CREATE TABLE IF NOT EXISTS TDatabase (
  TDatabase_Id        TEXT COLLATE NOCASE NOT NULL PRIMARY KEY,
  TDatabase_Database  TEXT COLLATE NOCASE,
  TDatabase_UserName  TEXT COLLATE NOCASE,
  TDatabase_Password  TEXT COLLATE NOCASE,
  TDatabase_Server    TEXT COLLATE NOCASE,
  TDatabase_DriverID  TEXT COLLATE NOCASE,
  TDatabase_Factory   INTEGER
);
