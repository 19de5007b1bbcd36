package qtest;

/** The metadata of the registry fixture's bean, sent by value. */
public final class RmiMetaData implements javax.ejb.EJBMetaData, java.io.Serializable {
    private static final long serialVersionUID = 1L;

    public Class<?> getRemoteInterfaceClass() { return RmiGreeter.class; }
}
