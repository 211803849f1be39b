-- Seed rows of the task-list tests (plain SQLite, applied after schema/production.sql).
-- Company 1 processes only itself. Machine types: 10 TORNO (machines 1 and 2, and machine 7 as an
-- alternative), 12 FRESA (machine 7), 13 SOLDA (no machine), 90 set-up and 91 maintenance stop reasons.
-- Machine 1 also lists its own type as an alternative, so that its candidate rows come twice.
INSERT INTO TEMPRESA (CODIGO, NOME, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE,
                      PMD_INDUSTRIAL)
VALUES (1, 'EMPRESA UM', 0, 0, 0, 0);

INSERT INTO TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP, DDO_ATIVO, DDO_OTIMIZAR_COM_QNTS_OP, DDO_METODO_DISTR_OP,
                      DDO_AGRUPAR_OS, DDO_AGRUPAR_OS_CAMPO, DDO_UTILIZAR_TRANSF_LOTE, DDO_TRAVAR_TAREFAS_INI,
                      DDO_CONSID_DT_ENTREGA_MAT, DDO_IGNORA_MAT_CANCEL_COM)
VALUES (1, 90, 1, 50, 1, 0, 0, 0, 0, 0, 0);

INSERT INTO TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, INATIVO, MOTIVO_PARADA) VALUES
  (1, 10, 'TORNO', 0, 0),
  (1, 12, 'FRESA', 0, 0),
  (1, 13, 'SOLDA', 0, 0),
  (1, 90, 'SETUP', 0, 1),
  (1, 91, 'MANUTENCAO', 0, 1);

INSERT INTO TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, TIPO_MAQUINA, INATIVO) VALUES
  (1, 1, 'TORNO 1', 10, 'TORNO', 0),
  (1, 2, 'TORNO 2', 10, 'TORNO', 0),
  (1, 7, 'FRESA 7', 12, 'FRESA', 0);

INSERT INTO TMAQUINA_TS_ALTERNATIVO (COD_EMPRESA, COD_MAQUINA, COD_TP_SERVICO, TIPO_SERVICO) VALUES
  (1, 7, 10, 'TORNO'),
  (1, 1, 10, 'TORNO');
